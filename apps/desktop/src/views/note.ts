// One note: its text in an editor that saves back to the file, its star and lock, its tags and
// the notes that link to it.
import { commands, type NoteContent, type NoteSummary } from "@velloran/core-bindings";
import { errorText, unwrap } from "../api.js";
import { button, formatTime, h } from "../dom.js";

export interface NoteHooks {
  saved(summary: NoteSummary): void;
  deleted(id: string): void;
  open(id: string): void;
  starred(id: string, value: boolean): void;
  // The note's summary (tags, times) when the workspace knows it.
  summary(id: string): Promise<NoteSummary | null>;
  toast(text: string): void;
}

export class NoteView {
  readonly id: string;
  private note: NoteContent | null = null;
  private saved = "";
  private locked = false;
  private readonly el = h("article", { class: "note-view" });
  private readonly editor = h("textarea", {
    class: "editor",
    attrs: { id: "note-editor", spellcheck: "false", "aria-label": "Note text" },
  });
  private readonly state = h("span", { class: "save-state", attrs: { id: "save-state" } });
  private readonly heading = h("h1", { class: "note-title" });
  private readonly path = h("div", { class: "note-path" });
  private readonly starButton = button("Star", () => void this.toggleStar(), "toggle");
  private readonly lockButton = button("Lock", () => void this.toggleLock(), "toggle");
  private readonly tags = h("div", { class: "chips" });
  private readonly backlinks = h("ul", { class: "link-list" });
  private deleteArmed = false;
  private readonly deleteButton = button("Move to trash", () => void this.remove(), "danger");

  constructor(pane: HTMLElement, id: string, private readonly hooks: NoteHooks) {
    this.id = id;
    this.editor.addEventListener("input", () => this.showState());
    this.editor.addEventListener("keydown", (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === "s") {
        e.preventDefault();
        void this.save();
      }
    });
    this.el.append(
      h(
        "header",
        { class: "note-header" },
        h("div", { class: "note-heading" }, this.heading, this.path),
        h("div", { class: "note-actions" }, this.starButton, this.lockButton, this.deleteButton),
      ),
      this.editor,
      h(
        "div",
        { class: "save-bar" },
        this.state,
        button("Save", () => void this.save(), "primary"),
      ),
      h(
        "div",
        { class: "note-meta" },
        h("section", {}, h("h2", { text: "Tags" }), this.tags),
        h("section", {}, h("h2", { text: "Linked from" }), this.backlinks),
      ),
    );
    pane.replaceChildren(this.el);
  }

  get dirty(): boolean {
    return this.note !== null && this.editor.value !== this.saved;
  }

  get notePath(): string | null {
    return this.note?.path ?? null;
  }

  async load(): Promise<void> {
    try {
      const note = await unwrap(commands.noteRead(this.id));
      this.note = note;
      this.saved = note.body;
      this.editor.value = note.body;
      this.heading.textContent = note.title || note.path;
      this.path.textContent = note.path;
      this.setStar(note.starred);
      this.showState();
    } catch (e) {
      this.heading.textContent = "This note cannot be opened";
      this.path.textContent = errorText(e);
      this.editor.disabled = true;
      return;
    }
    await Promise.all([this.loadLock(), this.loadTags(), this.loadBacklinks()]);
  }

  private async loadLock(): Promise<void> {
    try {
      const locks = await unwrap(commands.vaultLocks());
      const path = this.note?.path ?? "";
      this.locked =
        locks.note_ids.includes(this.id) || locks.folder_paths.some((f) => path.startsWith(f.endsWith("/") ? f : `${f}/`));
      this.lockButton.textContent = this.locked ? "Locked" : "Lock";
      this.lockButton.classList.toggle("on", this.locked);
      this.lockButton.title = this.locked ? "Hidden from AI clients. Click to unlock." : "Hide this note from AI clients";
    } catch {
      this.lockButton.disabled = true;
    }
  }

  private async loadTags(summary?: NoteSummary): Promise<void> {
    const s = summary ?? (await this.hooks.summary(this.id));
    const tags = s?.tags ?? [];
    this.tags.replaceChildren(
      ...(tags.length ? tags.map((t) => h("span", { class: "chip", text: `#${t}` })) : [h("span", { class: "muted", text: "No tags" })]),
    );
    if (s) this.path.textContent = `${s.path} · edited ${formatTime(s.updated_at)} · ${s.word_count} words`;
  }

  private async loadBacklinks(): Promise<void> {
    try {
      const notes = await unwrap(commands.noteBacklinks(this.id));
      this.backlinks.replaceChildren(
        ...(notes.length
          ? notes.map((n) => h("li", {}, button(n.title || n.path, () => this.hooks.open(n.id), "link")))
          : [h("li", { class: "muted", text: "No note links here" })]),
      );
    } catch (e) {
      this.backlinks.replaceChildren(h("li", { class: "muted", text: errorText(e) }));
    }
  }

  // Reads the note again after a change on disk, unless the editor holds unsaved text.
  async refresh(): Promise<void> {
    if (this.dirty) {
      this.hooks.toast("The note changed on disk; your unsaved text is kept.");
      return;
    }
    await this.load();
  }

  async save(): Promise<void> {
    if (!this.note) return;
    const body = this.editor.value;
    this.state.textContent = "Saving…";
    try {
      const summary = await unwrap(commands.noteWrite(this.id, body));
      this.saved = body;
      this.heading.textContent = summary.title || summary.path;
      this.hooks.saved(summary);
      void this.loadTags(summary);
    } catch (e) {
      this.hooks.toast(errorText(e));
    }
    this.showState();
  }

  private showState(): void {
    this.state.textContent = this.dirty ? "Unsaved changes" : "Saved";
    this.state.classList.toggle("dirty", this.dirty);
  }

  private setStar(on: boolean): void {
    if (this.note) this.note.starred = on;
    this.starButton.textContent = on ? "★ Starred" : "☆ Star";
    this.starButton.classList.toggle("on", on);
  }

  private async toggleStar(): Promise<void> {
    if (!this.note) return;
    const value = !this.note.starred;
    try {
      await unwrap(commands.noteSetStarred(this.id, value));
      this.setStar(value);
      this.hooks.starred(this.id, value);
    } catch (e) {
      this.hooks.toast(errorText(e));
    }
  }

  private async toggleLock(): Promise<void> {
    try {
      await unwrap(commands.noteSetLocked(this.id, !this.locked));
      await this.loadLock();
    } catch (e) {
      this.hooks.toast(errorText(e));
    }
  }

  private async remove(): Promise<void> {
    if (!this.deleteArmed) {
      this.deleteArmed = true;
      this.deleteButton.textContent = "Click again to move to trash";
      window.setTimeout(() => {
        this.deleteArmed = false;
        this.deleteButton.textContent = "Move to trash";
      }, 4000);
      return;
    }
    try {
      await unwrap(commands.noteDelete(this.id));
      this.hooks.deleted(this.id);
    } catch (e) {
      this.hooks.toast(errorText(e));
    }
  }
}
