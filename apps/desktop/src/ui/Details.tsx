// The raw text behind an error's sentence, folded away under "Details".
export function Details({ text }: { text: string }) {
  return (
    <details class="details">
      <summary>Details</summary>
      <pre>{text}</pre>
    </details>
  );
}
