// The open vault's window: the left pane with the notes, the editor area with its tabs (or the
// trash), the right side panel's slot and the status bar.
import { isDirty } from "../../state/buffer";
import { buffers, closeTab } from "../../state/buffers";
import { newNote } from "../../state/commands";
import { openGraph, openMap } from "../../state/graph";
import { openSettings } from "../../state/settings";
import { closeVault, embed, isLocked, status, trashCount, vaultName } from "../../state/vault";
import { activeTab, mainView, mainViews, requestFocus, sidePanelOpen, sidePanels, tabs } from "../../state/workspace";
import { lazyView } from "../../ui/Lazy";
import { LeftPane } from "../tree/LeftPane";
import { LockMark } from "../../ui/LockMark";

const Editor = lazyView(() => import("../editor/Editor"));
const TrashView = lazyView(() => import("../trash/TrashView"));

function TabBar() {
  const list = tabs.value;
  if (list.length === 0) return null;
  return (
    <div class="tab-bar" role="tablist" aria-label="Open notes">
      {list.map((id) => {
        const b = buffers.value.get(id);
        if (!b) return null;
        const selected = id === activeTab.value && mainView.value === "note";
        const state = b.error || b.disk !== "same" ? "problem" : isDirty(b) || b.saving ? "dirty" : "";
        return (
          <div key={id} class={`tab ${selected ? "selected" : ""} ${state}`} data-id={id}>
            <button
              class="tab-label"
              role="tab"
              aria-selected={selected}
              title={b.path}
              onClick={() => {
                activeTab.value = id;
                mainView.value = "note";
                requestFocus("editor");
              }}
            >
              {isLocked(b.id, b.path) && <LockMark label="locked" />}
              <span class="tab-title">{b.title}</span>
              {state && <span class="tab-state" aria-label={state === "dirty" ? "not saved yet" : "needs attention"} />}
            </button>
            <button class="tab-close" aria-label={`Close ${b.title}`} title="Close (Ctrl+W)" onClick={() => void closeTab(id)}>
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}

function StatusBar() {
  const s = status.value;
  const e = embed.value;
  const b = activeTab.value ? buffers.value.get(activeTab.value) : undefined;
  let save = "";
  if (b && mainView.value === "note") {
    save = b.disk === "deleted" ? "Deleted on disk" : b.disk === "changed" ? "Changed on disk" : b.error ? "Not saved" : b.saving ? "Saving…" : isDirty(b) ? "Edited" : "Saved";
  }
  // Without a model nothing is being embedded: the count of waiting passages would only grow.
  const embedText = !e ? "" : !e.model_loaded ? "Meaning search off" : e.pending > 0 ? `Meaning index: ${e.pending.toLocaleString()} waiting` : e.active > 0 ? "Meaning search ready" : "";
  return (
    <footer class="status-bar">
      <span>{s ? `${s.note_count.toLocaleString()} ${s.note_count === 1 ? "note" : "notes"}` : ""}</span>
      {embedText && <span title={e && !e.model_loaded ? "No embedding model is installed: search matches words only" : undefined}>{embedText}</span>}
      <span class="grow" />
      {save && (
        <span id="save-state" class={`save-state ${b?.error || (b && b.disk !== "same") ? "bad" : ""}`} aria-live="polite">
          {save}
        </span>
      )}
    </footer>
  );
}

export function Workspace() {
  const view = mainView.value;
  const Other = mainViews.value.find((v) => v.id === view)?.component;
  const panels = sidePanels.value;
  // The side panel is about the note in front: it shows beside the note only.
  const showPanel = sidePanelOpen.value && panels.length > 0 && view === "note";
  return (
    <div class={`workspace ${showPanel ? "with-panel" : ""}`}>
      <aside class="left-pane" aria-label="Notes">
        <div class="pane-head">
          <div class="vault-name" title={status.value?.vault_path}>
            {vaultName.value}
          </div>
          <button class="btn btn-primary btn-small" onClick={() => void newNote()} title="New note (Ctrl+N)">
            New note
          </button>
        </div>
        <LeftPane />
        <nav class="pane-views" aria-label="Views of the vault">
          <button class={`btn btn-quiet ${view === "graph" ? "active" : ""}`} id="open-graph" title="Graph view (Ctrl+Alt+N)" onClick={() => openGraph("vault")}>
            Graph
          </button>
          <button class={`btn btn-quiet ${view === "map" ? "active" : ""}`} id="open-map" title="Vector map (Ctrl+Alt+M)" onClick={() => openMap()}>
            Map
          </button>
        </nav>
        <nav class="pane-foot" aria-label="Vault">
          <button
            class={`btn btn-quiet ${view === "trash" ? "active" : ""}`}
            id="open-trash"
            onClick={() => {
              mainView.value = view === "trash" ? "note" : "trash";
            }}
          >
            Trash{trashCount.value > 0 ? ` (${trashCount.value})` : ""}
          </button>
          <button class="btn btn-quiet" id="close-vault" onClick={() => void closeVault()}>
            Close vault
          </button>
          <span class="grow" />
          <button class={`btn btn-quiet ${view === "settings" ? "active" : ""}`} id="open-settings" title="Settings (Ctrl+,)" onClick={() => openSettings()}>
            Settings
          </button>
        </nav>
      </aside>
      <main class="main-area">
        <TabBar />
        <div class="main-content">
          {view === "trash" ? (
            <TrashView />
          ) : Other ? (
            <Other />
          ) : tabs.value.length > 0 ? (
            <Editor />
          ) : (
            <div class="empty-state">
              <p>Open a note from the list, or start a new one.</p>
              <button class="btn btn-plain" onClick={() => void newNote()}>
                New note <kbd>Ctrl+N</kbd>
              </button>
            </div>
          )}
        </div>
      </main>
      {showPanel && (
        <aside class="side-panel" aria-label="Side panel">
          {panels.map((p) => (
            <section key={p.id} class="side-section" aria-label={p.label}>
              <h2>{p.label}</h2>
              <p.component noteId={activeTab.value} />
            </section>
          ))}
        </aside>
      )}
      <StatusBar />
    </div>
  );
}
