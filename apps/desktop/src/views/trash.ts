// The trash: deleted notes, which can be restored or deleted for good.
import { commands, type NoteSummary } from "@velloran/core-bindings";
import { errorText, unwrap } from "../api.js";
import { button, formatTime, h } from "../dom.js";

export interface TrashHooks {
  changed(): void;
  toast(text: string): void;
}

export async function showTrash(pane: HTMLElement, hooks: TrashHooks): Promise<void> {
  const list = h("ul", { class: "trash-list" });
  let emptyArmed = false;
  const emptyButton = button("Empty trash", () => void emptyTrash(), "danger");
  pane.replaceChildren(
    h(
      "section",
      { class: "trash-view" },
      h("header", { class: "note-header" }, h("h1", { class: "note-title", text: "Trash" }), emptyButton),
      h("p", { class: "muted", text: "Deleted notes stay here until you delete them for good." }),
      list,
    ),
  );

  const act = async (action: Promise<unknown>) => {
    try {
      await action;
      hooks.changed();
      await load();
    } catch (e) {
      hooks.toast(errorText(e));
    }
  };

  async function emptyTrash(): Promise<void> {
    if (!emptyArmed) {
      emptyArmed = true;
      emptyButton.textContent = "Click again to delete all for good";
      window.setTimeout(() => {
        emptyArmed = false;
        emptyButton.textContent = "Empty trash";
      }, 4000);
      return;
    }
    await act(unwrap(commands.notePurgeAll()));
  }

  const row = (n: NoteSummary) =>
    h(
      "li",
      { class: "trash-item" },
      h(
        "div",
        { class: "trash-text" },
        h("div", { class: "item-title", text: n.title || n.path }),
        h("div", { class: "item-meta", text: `${n.path} · edited ${formatTime(n.updated_at)}` }),
      ),
      button("Restore", () => void act(unwrap(commands.noteRestore(n.id)))),
      button("Delete for good", () => void act(unwrap(commands.notePurge(n.id))), "danger"),
    );

  async function load(): Promise<void> {
    try {
      const notes = await unwrap(commands.notesTrash());
      list.replaceChildren(...(notes.length ? notes.map(row) : [h("li", { class: "muted", text: "The trash is empty." })]));
      emptyButton.disabled = notes.length === 0;
    } catch (e) {
      list.replaceChildren(h("li", { class: "muted", text: errorText(e) }));
      emptyButton.disabled = true;
    }
  }
  await load();
}
