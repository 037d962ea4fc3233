// The note's own tools beside its title: its history, its export, and the side panel.
import { openHistory } from "../../state/history";
import { exporting } from "../../state/transfer";
import { sidePanelOpen } from "../../state/workspace";

export function NoteTools({ id }: { id: string }) {
  return (
    <>
      <button class="btn btn-quiet" id="open-history" title="Note history (Ctrl+Shift+H)" onClick={openHistory}>
        History
      </button>
      <button class="btn btn-quiet" id="open-export" title="Export or print the note" onClick={() => (exporting.value = id)}>
        Export
      </button>
      <button
        class={`btn btn-quiet ${sidePanelOpen.value ? "active" : ""}`}
        id="toggle-side-panel"
        aria-pressed={sidePanelOpen.value}
        title="Backlinks, links, outline and properties (Ctrl+Alt+B)"
        onClick={() => (sidePanelOpen.value = !sidePanelOpen.value)}
      >
        Panel
      </button>
    </>
  );
}
