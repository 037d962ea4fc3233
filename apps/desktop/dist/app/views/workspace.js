// The open vault: the note list with the search box (hybrid search for words, the query
// language for filters), tags, the note view or the trash, and the vault's state in the top bar.
// It follows the back end's events: a changed vault refreshes what is shown, embedding progress
// updates the status line.
import { commands, } from "@velloran/core-bindings";
import { errorText, unwrap } from "../api.js";
import { button, clear, debounce, formatTime, h } from "../dom.js";
import { NoteView } from "./note.js";
import { showTrash } from "./trash.js";
const LIST_LIMIT = 500;
const SEARCH_LIMIT = 50;
// A line of only filters ("tag:#a sort:-updated") is a query; anything with free words is a
// search, whose filters narrow the ranked results.
const FILTER_TOKEN = /^(tag|folder|path|title|sort|limit):|^(created|updated|words|links)(>=|<=|>|<)/i;
export function isFilterOnly(line) {
    const tokens = line.match(/"[^"]*"|\S+/g) ?? [];
    return tokens.length > 0 && tokens.every((t) => FILTER_TOKEN.test(t.replaceAll('"', "")));
}
function baseName(path) {
    const parts = path.split(/[\\/]/).filter((p) => p !== "");
    return parts[parts.length - 1] ?? path;
}
export class Workspace {
    root;
    hooks;
    summaries = new Map();
    note = null;
    listSeq = 0;
    selected = null;
    vaultName = h("div", { class: "vault-name" });
    vaultInfo = h("div", { class: "vault-info" });
    embedState = h("span", { class: "embed-state", attrs: { id: "embed-state" } });
    trashButton = button("Trash", () => void this.openTrash(), "ghost");
    search = h("input", {
        class: "search",
        attrs: {
            id: "search",
            type: "search",
            spellcheck: "false",
            placeholder: "Search notes, or filter: tag:#idea sort:-updated",
            "aria-label": "Search notes",
        },
    });
    newForm = h("form", { class: "new-note" });
    newTitle = h("input", {
        attrs: { id: "new-note-title", type: "text", placeholder: "Title of the new note", "aria-label": "Title" },
    });
    listLabel = h("div", { class: "list-label" });
    list = h("ul", { class: "note-list", attrs: { id: "note-list" } });
    tags = h("div", { class: "chips tag-cloud" });
    pane = h("main", { class: "pane" });
    toastEl = h("div", { class: "toast", attrs: { role: "status" } });
    toastTimer;
    keys = (e) => {
        if ((e.ctrlKey || e.metaKey) && e.key === "f") {
            e.preventDefault();
            this.search.focus();
            this.search.select();
        }
    };
    constructor(root, status, hooks) {
        this.root = root;
        this.hooks = hooks;
        this.newForm.hidden = true;
        this.newForm.append(this.newTitle, h("button", { class: "primary", text: "Create", attrs: { type: "submit" } }), button("Cancel", () => (this.newForm.hidden = true), "ghost"));
        this.newForm.addEventListener("submit", (e) => {
            e.preventDefault();
            void this.createNote();
        });
        const refresh = debounce(() => void this.refreshList(), 250);
        this.search.addEventListener("input", refresh);
        this.search.addEventListener("keydown", (e) => {
            if (e.key === "Enter")
                void this.refreshList();
            if (e.key === "Escape") {
                this.search.value = "";
                void this.refreshList();
            }
        });
        root.replaceChildren(h("div", { class: "workspace" }, h("header", { class: "topbar" }, h("div", { class: "vault" }, this.vaultName, this.vaultInfo), this.embedState, button("New note", () => this.showNewNote(), "primary"), this.trashButton, button("Close vault", () => void this.close(), "ghost")), h("aside", { class: "sidebar" }, this.search, h("div", { class: "hint", text: "Words search text and meaning; tag: folder: path: title: sort: limit: filter." }), this.newForm, this.listLabel, this.list, h("section", { class: "tags" }, h("h2", { text: "Tags" }), this.tags)), this.pane, this.toastEl));
        window.addEventListener("keydown", this.keys);
        this.showStatus(status);
        this.showEmpty();
        void this.refreshAll();
        void (async () => {
            try {
                this.embedProgress(await unwrap(commands.embedStatus()));
            }
            catch {
                this.embedState.textContent = "";
            }
        })();
    }
    dispose() {
        window.removeEventListener("keydown", this.keys);
        clear(this.root);
    }
    // The vault changed (on disk or by maintenance): everything shown is read again.
    changed(batch) {
        void this.refreshAll();
        const path = this.note?.notePath;
        if (!this.note || !path)
            return;
        if (batch.deleted.includes(path)) {
            this.toast("The open note was deleted outside Velloran.");
            this.closeNote();
            return;
        }
        const renamed = batch.renamed.some((r) => r.from === path || r.to === path);
        if (renamed || batch.updated.includes(path) || batch.inserted.includes(path))
            void this.note.refresh();
    }
    embedProgress(s) {
        this.embedState.textContent =
            s.pending > 0 ? `Embedding notes: ${s.pending} chunks left` : s.active > 0 ? "Semantic search ready" : "";
    }
    showStatus(status) {
        this.vaultName.textContent = baseName(status.vault_path);
        this.vaultInfo.textContent = `${status.vault_path} · ${status.note_count} ${status.note_count === 1 ? "note" : "notes"}`;
        document.title = `${baseName(status.vault_path)} · Velloran`;
    }
    async refreshAll() {
        await Promise.all([this.refreshList(), this.refreshTags(), this.refreshCounts(), this.refreshStatus()]);
    }
    async refreshStatus() {
        try {
            const status = await unwrap(commands.vaultStatus());
            if (status)
                this.showStatus(status);
        }
        catch {
            // the top bar keeps what it showed
        }
    }
    async refreshCounts() {
        try {
            const counts = await unwrap(commands.sidebarCounts());
            this.trashButton.textContent = counts.trashed > 0 ? `Trash (${counts.trashed})` : "Trash";
        }
        catch {
            this.trashButton.textContent = "Trash";
        }
    }
    async refreshTags() {
        try {
            const tags = await unwrap(commands.vaultTags());
            this.tags.replaceChildren(...(tags.length
                ? tags.map((t) => button(`#${t.tag} ${t.count}`, () => {
                    this.search.value = `tag:#${t.tag}`;
                    void this.refreshList();
                }, "chip"))
                : [h("span", { class: "muted", text: "No tags yet" })]));
        }
        catch (e) {
            this.tags.replaceChildren(h("span", { class: "muted", text: errorText(e) }));
        }
    }
    remember(notes) {
        for (const n of notes)
            this.summaries.set(n.id, n);
        return notes;
    }
    fromSummary = (n) => ({
        id: n.id,
        title: n.title || n.path,
        path: n.path,
        text: n.excerpt,
        meta: [formatTime(n.updated_at), ...n.tags.map((t) => `#${t}`)].join("  "),
        starred: n.starred,
    });
    fromResult = (r) => ({
        id: r.note_id,
        title: r.title || r.note_path,
        path: r.note_path,
        text: r.snippet,
        meta: `${r.note_path}  ·  ${formatTime(r.updated_at)}`,
        starred: this.summaries.get(r.note_id)?.starred ?? false,
    });
    async refreshList() {
        const line = this.search.value.trim();
        const seq = ++this.listSeq;
        let items;
        let label;
        try {
            if (line === "") {
                const notes = this.remember(await unwrap(commands.notesList("UpdatedDesc", LIST_LIMIT, 0)));
                items = notes.map(this.fromSummary);
                label = notes.length === LIST_LIMIT ? `The ${LIST_LIMIT} notes edited last` : "All notes";
            }
            else if (isFilterOnly(line)) {
                items = this.remember(await unwrap(commands.queryNotes(line))).map(this.fromSummary);
                label = "Matching notes";
            }
            else {
                items = (await unwrap(commands.searchNotes(line, SEARCH_LIMIT))).map(this.fromResult);
                label = "Search results";
            }
        }
        catch (e) {
            if (seq !== this.listSeq)
                return;
            this.listLabel.textContent = "";
            this.list.replaceChildren(h("li", { class: "list-message", text: errorText(e) }));
            return;
        }
        if (seq !== this.listSeq)
            return; // a newer request is under way
        this.listLabel.textContent = `${label} · ${items.length}`;
        this.list.replaceChildren(...(items.length
            ? items.map((item) => this.row(item))
            : [h("li", { class: "list-message", text: line ? "Nothing matches." : "No notes yet. Create the first one." })]));
    }
    row(item) {
        const li = h("li", {
            class: item.id === this.selected ? "note-item selected" : "note-item",
            attrs: { "data-id": item.id, "data-path": item.path, tabindex: "0" },
            on: {
                click: () => void this.openNote(item.id),
                keydown: (e) => e.key === "Enter" && void this.openNote(item.id),
            },
        }, h("div", { class: "item-title" }, item.starred ? h("span", { class: "star", text: "★" }) : null, item.title), item.text ? h("div", { class: "item-text", text: item.text }) : null, h("div", { class: "item-meta", text: item.meta }));
        return li;
    }
    select(id) {
        this.selected = id;
        for (const li of this.list.querySelectorAll(".note-item")) {
            li.classList.toggle("selected", li.dataset.id === id);
        }
    }
    showEmpty() {
        this.pane.replaceChildren(h("div", { class: "empty" }, h("p", { text: "Select a note on the left, or create a new one." })));
    }
    closeNote() {
        this.note = null;
        this.select(null);
        this.showEmpty();
    }
    async openNote(id) {
        if (this.note?.dirty)
            await this.note.save();
        this.select(id);
        this.note = new NoteView(this.pane, id, {
            saved: (summary) => {
                this.summaries.set(summary.id, summary);
                void this.refreshList();
                void this.refreshTags();
            },
            deleted: () => {
                this.closeNote();
                void this.refreshAll();
                this.toast("Moved to the trash.");
            },
            open: (other) => void this.openNote(other),
            starred: (noteId, value) => {
                const s = this.summaries.get(noteId);
                if (s)
                    s.starred = value;
                void this.refreshList();
            },
            summary: (noteId) => this.summaryOf(noteId),
            toast: (text) => this.toast(text),
        });
        await this.note.load();
    }
    // A note's summary from what the lists brought, else by its path through the query language.
    async summaryOf(id) {
        const known = this.summaries.get(id);
        if (known)
            return known;
        const path = this.note?.notePath;
        if (!path || path.includes('"'))
            return null;
        try {
            const found = this.remember(await unwrap(commands.queryNotes(`path:"${path}"`)));
            return found.find((n) => n.id === id) ?? null;
        }
        catch {
            return null;
        }
    }
    showNewNote() {
        this.newForm.hidden = false;
        this.newTitle.value = "";
        this.newTitle.focus();
    }
    async createNote() {
        const title = this.newTitle.value.trim();
        if (!title) {
            this.newTitle.focus();
            return;
        }
        try {
            const created = await unwrap(commands.noteCreate(title, null));
            this.newForm.hidden = true;
            await this.refreshList();
            await this.openNote(created.id);
        }
        catch (e) {
            this.toast(errorText(e));
        }
    }
    async openTrash() {
        if (this.note?.dirty)
            await this.note.save();
        this.note = null;
        this.select(null);
        await showTrash(this.pane, { changed: () => void this.refreshAll(), toast: (t) => this.toast(t) });
    }
    async close() {
        if (this.note?.dirty)
            await this.note.save();
        try {
            await unwrap(commands.vaultClose());
            this.hooks.closed();
        }
        catch (e) {
            this.toast(errorText(e));
        }
    }
    toast(text) {
        this.toastEl.textContent = text;
        this.toastEl.classList.add("shown");
        window.clearTimeout(this.toastTimer);
        this.toastTimer = window.setTimeout(() => this.toastEl.classList.remove("shown"), 5000);
    }
}
