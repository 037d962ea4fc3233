// Passing messages at the bottom of the window; an action (Undo) and "Details" where given.
import { dismissToast, toasts } from "../state/notices";
import { Details } from "./Details";

export function Toasts() {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.value.map((t) => (
        <div key={t.id} class={`toast toast-${t.tone}`}>
          <div class="toast-body">
            <span>{t.text}</span>
            {t.details && <Details text={t.details} />}
          </div>
          {t.action && (
            <button
              class="btn btn-link"
              onClick={() => {
                dismissToast(t.id);
                void t.action!.run();
              }}
            >
              {t.action.label}
            </button>
          )}
          <button class="btn btn-icon" aria-label="Dismiss" title="Dismiss" onClick={() => dismissToast(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
