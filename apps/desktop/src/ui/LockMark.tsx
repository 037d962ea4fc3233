// The mark of a locked note or folder: a padlock drawn in the text's colour, so it shows the same
// with any font (an emoji needs a font that has it, and is drawn in its own colours).
export function LockMark(props: { label?: string }) {
  const { label } = props;
  return (
    <span
      class="lock-mark"
      title="Locked: hidden from AI clients"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : "true"}
    >
      <svg viewBox="0 0 10 12" width="9" height="11" aria-hidden="true">
        <path d="M2.5 5V3.5a2.5 2.5 0 0 1 5 0V5" fill="none" stroke="currentColor" stroke-width="1.3" />
        <rect x="1" y="5" width="8" height="6.5" rx="1.3" fill="currentColor" />
      </svg>
    </span>
  );
}
