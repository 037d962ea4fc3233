// The window: the phase decides what shows (start, onboarding, the open vault); toasts and the
// question dialog sit above everything.
import { phase } from "../state/vault";
import { ContextMenu } from "../ui/ContextMenu";
import { QuestionDialog } from "../ui/QuestionDialog";
import { Toasts } from "../ui/Toasts";
import { Onboarding } from "./onboarding/Onboarding";
import { Overlays as Dialogs } from "./overlays/Overlays";
import { Overlays } from "./search/Overlays";
import { Workspace } from "./workspace/Workspace";

export function App() {
  const p = phase.value;
  return (
    <>
      {p === "open" ? (
        <Workspace />
      ) : p === "onboarding" || p === "opening" ? (
        <Onboarding />
      ) : (
        <div class="splash" aria-busy="true">
          <div class="splash-mark">Velloran</div>
          <p class="muted">{p === "waiting" ? "Opening your vault…" : ""}</p>
          {p === "waiting" && <div class="progress-bar" role="progressbar" aria-label="Opening your vault" />}
        </div>
      )}
      {p === "open" && <Overlays />}
      <ContextMenu />
      <Dialogs />
      <Toasts />
      <QuestionDialog />
    </>
  );
}
