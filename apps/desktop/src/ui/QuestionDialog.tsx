// The program's one question at a time, as a modal dialog: focus starts on the first choice
// (the safe one), Tab stays inside, Escape answers with the dialog's cancel.
import { useLayoutEffect, useRef } from "preact/hooks";
import { question } from "../state/notices";

export function QuestionDialog() {
  const q = question.value;
  const box = useRef<HTMLDivElement>(null);
  // In the task that draws the dialog: a key pressed at once answers it, not the page behind.
  useLayoutEffect(() => {
    if (!q) return;
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLButtonElement>("button")?.focus();
    return () => before?.focus?.();
  }, [q]);
  if (!q) return null;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      q.answer(q.cancel);
    } else if (e.key === "Tab") {
      const buttons = [...(box.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
      const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const next = e.shiftKey ? (i <= 0 ? buttons.length - 1 : i - 1) : (i + 1) % buttons.length;
      e.preventDefault();
      buttons[next]?.focus();
    }
  };
  return (
    <div class="overlay" onMouseDown={(e) => e.target === e.currentTarget && q.answer(q.cancel)}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="dialog-title" ref={box} onKeyDown={onKey}>
        <h2 id="dialog-title">{q.title}</h2>
        <p>{q.message}</p>
        {q.items && q.items.length > 0 && (
          <ul class="dialog-items">
            {q.items.map((i) => (
              <li key={i}>{i}</li>
            ))}
          </ul>
        )}
        <div class="dialog-buttons">
          {q.choices.map((c) => (
            <button key={c.id} class={`btn btn-${c.tone ?? "plain"}`} data-choice={c.id} onClick={() => q.answer(c.id)}>
              {c.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
