// The whole vault as a tree: folders (sub-folders first) and notes by name, virtualised so that
// every note is in it at any size. One tab stop: arrow keys move and open and close folders,
// Enter opens, F2 renames, Delete trashes, the menu key or Shift+F10 shows the row's actions;
// typing a name's first letters jumps to it. Notes and folders are moved by dragging them onto
// a folder (or the empty space below, for the vault's top).
import { Component, createRef, type RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote, trashNote } from "../../state/buffers";
import { explain } from "../../state/errors";
import { displayTitle, pathsError, pathsLoaded } from "../../state/paths";
import {
  editing,
  expanded,
  folderLocked,
  isLocked,
  renameFolder,
  renameNote,
  createFolder,
  setExpanded,
  starred,
  tree,
  treeCursor,
} from "../../state/tree";
import { flatten, joinPath, noteStem, parentOf, type Row } from "../../state/treeModel";
import { activeTab, focusRequest } from "../../state/workspace";
import { lockedFolders, lockedNotes } from "../../state/vault";
import { listKey, rowsIn } from "../../ui/listKeys";
import { FLING_MS, flingStep, scrollRowIntoView, useRowWindow } from "./rowWindow";
import { rowMenu, startDrag, dragging, deleteRow } from "./treeActions";
import { LockMark } from "../../ui/LockMark";

const ROW = 28;
const INDENT = 14;

function NameInput({ initial, onDone, label }: { initial: string; onDone: (name: string | null) => void; label: string }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  // In the task that draws the field: the name typed at once goes into it, not to the tree.
  useLayoutEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      ref={input}
      class="tree-input"
      aria-label={label}
      value={initial}
      spellcheck={false}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish((e.target as HTMLInputElement).value);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(null);
        }
      }}
      onBlur={(e) => finish((e.target as HTMLInputElement).value)}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    />
  );
}

type Shown = Row | { kind: "new-folder"; key: string; depth: number; parent: string };
type NewFolder = Extract<Shown, { kind: "new-folder" }>;

const counts = new Intl.NumberFormat();
const rowStyle = (index: number, depth: number) => ({ transform: `translateY(${index * ROW}px)`, paddingLeft: `${8 + depth * INDENT}px` });

interface RowProps {
  index: number;
  r: Row;
  open: boolean;
  cursor: boolean;
  renaming: boolean;
  dropHere: boolean;
  dragged: boolean;
  star: boolean;
  locked: boolean;
  renamed: (r: Row, name: string, value: string | null) => void;
  // In a fling: write what shows now, the rest once it ends (all of it for a row off screen).
  quick: boolean;
  away: boolean;
  later: Later;
}

// The rows of a fling whose fields that do not show (ids, states and names for assistive
// technology, the note's path and id, the tooltip) wait until the fling ends: most rows are only
// flown past. Anything that reads them from the page (a press on a row) settles them first.
class Later {
  private rows = new Set<TreeRow>();
  private timer = 0;
  private last = 0;
  add(row: TreeRow) {
    this.rows.add(row);
    this.last = performance.now();
    if (!this.timer) this.timer = window.setTimeout(() => this.due(), FLING_MS);
  }
  delete(row: TreeRow) {
    this.rows.delete(row);
  }
  private due() {
    this.timer = 0;
    const wait = this.last + FLING_MS - performance.now();
    if (wait > 0) this.timer = window.setTimeout(() => this.due(), wait);
    else this.settle();
  }
  settle() {
    clearTimeout(this.timer);
    this.timer = 0;
    const rows = [...this.rows];
    this.rows.clear();
    for (const row of rows) row.settle();
  }
}

// One row of the tree. Presses, clicks and menus are the tree's (one handler for every row, which
// finds the row by its index).
//
// A slot's element shows another row on nearly every frame of a fling, so what differs from row
// to row (its attributes, place, indent and texts) is written straight to the element, a write
// for each field that changed, as a plain list would; only a change of the row's make-up (the
// name field while renaming, the star and lock marks) renders it again.
class TreeRow extends Component<RowProps> {
  private el = createRef<HTMLDivElement>();
  private twisty = createRef<HTMLSpanElement>();
  private icon = createRef<HTMLSpanElement>();
  private name = createRef<HTMLSpanElement>();
  private count = createRef<HTMLSpanElement>();
  // What this row last wrote to its elements, by field.
  private written = new Map<string, string | number | null>();

  override shouldComponentUpdate(next: RowProps): boolean {
    const now = this.props;
    if (next.renaming || now.renaming || next.star !== now.star || next.locked !== now.locked) {
      for (const k in next) if (k !== "quick" && k !== "away" && next[k as keyof RowProps] !== now[k as keyof RowProps]) return true;
      return false;
    }
    this.write(next, next.quick);
    return false;
  }
  override componentDidMount() {
    this.write(this.props, false);
  }
  override componentDidUpdate() {
    // A render may have made new children: write every field again.
    this.written.clear();
    this.write(this.props, false);
  }
  override componentWillUnmount() {
    this.props.later.delete(this);
  }
  settle() {
    this.write(this.props, false);
  }

  // Sets (or, for null, removes) attribute `name` of `el`, unless this row wrote that value last.
  private attr(el: Element | null, key: string, name: string, value: string | null) {
    if (!el || this.written.get(key) === value) return;
    this.written.set(key, value);
    if (value === null) el.removeAttribute(name);
    else el.setAttribute(name, value);
  }
  private text(el: Element | null, key: string, value: string) {
    if (!el || this.written.get(key) === value) return;
    this.written.set(key, value);
    el.textContent = value;
  }

  private write({ index, r, open, cursor, dropHere, dragged, locked, later, away }: RowProps, quick: boolean) {
    const el = this.el.current;
    if (!el) return;
    // What it showed before the fling moved on is off screen too.
    if (quick && away) return later.add(this);
    const folder = r.kind === "folder" ? r.node : null;
    const note = r.kind === "note" ? r.note : null;
    const name = folder ? folder.name : note ? noteStem(note.path) : "";
    let cls = folder ? "tree-row folder" : "tree-row note";
    if (open) cls += " open";
    if (cursor) cls += " cursor";
    if (dropHere) cls += " drop-target";
    if (dragged) cls += " dragged";
    this.attr(el, "class", "class", cls);
    if (this.written.get("place") !== index) {
      this.written.set("place", index);
      el.style.transform = `translateY(${index * ROW}px)`;
    }
    if (this.written.get("depth") !== r.depth) {
      this.written.set("depth", r.depth);
      el.style.paddingLeft = `${8 + r.depth * INDENT}px`;
    }
    this.attr(this.twisty.current, "twisty", "class", r.kind === "folder" ? (r.expanded ? "tree-twisty open" : "tree-twisty closed") : "tree-twisty ");
    this.attr(this.icon.current, "icon", "class", folder ? "tree-icon folder" : "tree-icon note");
    this.text(this.name.current, "name", name);
    // Only folders show a count (an empty one when they hold no notes).
    this.attr(this.count.current, "counted", "hidden", folder ? null : "");
    this.text(this.count.current, "count", folder && folder.count > 0 ? counts.format(folder.count) : "");
    // Where a file dropped on the row goes: read by drops from outside, which do not settle rows.
    this.attr(el, "data-drop", "data-drop", folder ? folder.path : r.kind === "note" ? r.parent : null);
    if (quick) return later.add(this);
    later.delete(this);
    const title = note ? displayTitle(note) : name;
    this.attr(el, "id", "id", `tree-row-${index}`);
    this.attr(el, "aria-level", "aria-level", String(r.depth + 1));
    this.attr(el, "aria-expanded", "aria-expanded", r.kind === "folder" ? String(r.expanded) : null);
    this.attr(el, "aria-selected", "aria-selected", String(open));
    this.attr(el, "aria-label", "aria-label", locked ? `${name}, locked` : name);
    this.attr(el, "data-index", "data-index", String(index));
    this.attr(el, "data-path", "data-path", folder ? folder.path : note ? note.path : "");
    this.attr(el, "data-id", "data-id", note ? note.id : null);
    this.attr(el, "title", "title", title !== name ? title : null);
  }

  override render() {
    const { r, renaming, star, locked, renamed } = this.props;
    const name = r.kind === "folder" ? r.node.name : r.kind === "note" ? noteStem(r.note.path) : "";
    return (
      // Keyed: without keys, the name's span coming back after a rename would be matched with the
      // count's element, attributes this row wrote to it (hidden) and all.
      <div ref={this.el} role="treeitem">
        <span key="twisty" ref={this.twisty} aria-hidden="true" />
        <span key="icon" ref={this.icon} aria-hidden="true" />
        {renaming ? (
          <NameInput
            key="rename"
            initial={name}
            label={r.kind === "folder" ? "New name of the folder" : "New name of the note"}
            onDone={(value) => renamed(r, name, value)}
          />
        ) : (
          <span key="name" ref={this.name} class="tree-name" />
        )}
        {star && <span key="star" class="star-mark" aria-label="starred" title="Starred">★</span>}
        {locked && <LockMark key="lock" />}
        <span key="count" ref={this.count} class="tree-count" aria-hidden="true" />
      </div>
    );
  }
}

function NewFolderRow({ index, r, done }: { index: number; r: NewFolder; done: (r: NewFolder, name: string | null) => void }) {
  return (
    <div class="tree-row editing" data-index={index} style={rowStyle(index, r.depth)}>
      <span class="tree-twisty" aria-hidden="true" />
      <span class="tree-icon folder" aria-hidden="true" />
      <NameInput initial="" label="Name of the new folder" onDone={(name) => done(r, name)} />
    </div>
  );
}

interface RowsProps {
  rows: Shown[];
  at: number;
  scroller: RefObject<HTMLDivElement | null>;
  renamed: RowProps["renamed"];
  newFolderDone: (r: NewFolder, name: string | null) => void;
  later: Later;
}

// The rows in the page. Scrolling renders this and the rows that changed, not the tree around it
// with its handlers: in a fling that is every frame.
function TreeRows({ rows, at, scroller, renamed, newFolderDone, later }: RowsProps) {
  const win = useRowWindow(rows.length, scroller, ROW);
  const moved = useRef({ first: 0, at: -Infinity });
  const shownFirst = useRef(-1);
  // Only a move of the rows counts toward a fling, not a render for anything else.
  let quick = false;
  if (win.first !== shownFirst.current) {
    shownFirst.current = win.first;
    quick = flingStep(moved.current, win.first, win.slots.length);
  }
  // For the speed benchmarks: when the first rows of an opened vault are on screen.
  const painted = useRef(false);
  useLayoutEffect(() => {
    if (painted.current || !win.shown) return;
    painted.current = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark("tree:first-rows"), 0));
  }, [win.shown]);
  const active = activeTab.value;
  const edit = editing.value;
  const drag = dragging.value;
  const stars = starred.value;
  // Read so that lock marks follow their changes.
  void lockedNotes.value;
  void lockedFolders.value;
  return (
    <div class="tree-inner" style={{ height: `${win.total}px` }}>
      {win.slots.map((i, slot) => {
        const r = rows[i]!;
        if (r.kind === "new-folder") return <NewFolderRow key={slot} index={i} r={r} done={newFolderDone} />;
        const folder = r.kind === "folder" ? r.node : null;
        return (
          <TreeRow
            key={slot}
            index={i}
            r={r}
            open={r.kind === "note" && r.note.id === active}
            cursor={i === at}
            renaming={edit?.kind === "rename" && edit.key === r.key}
            dropHere={!!drag && drag.target !== null && folder !== null && drag.target === folder.path}
            dragged={drag?.key === r.key}
            star={r.kind === "note" && stars.has(r.note.id)}
            locked={folder ? folderLocked(folder.path) : r.kind === "note" && isLocked(r.note.id, r.note.path)}
            renamed={renamed}
            quick={quick}
            away={i < win.seen[0] || i >= win.seen[1]}
            later={later}
          />
        );
      })}
    </div>
  );
}

export function Tree() {
  const scroller = useRef<HTMLDivElement>(null);
  const root = tree.value;
  const open = expanded.value;
  const edit = editing.value;
  const rows = useMemo(() => {
    const flat: Shown[] = flatten(root, open);
    if (edit?.kind === "new-folder") {
      // The name field goes first among the parent's children (at the top for the vault's top).
      const at = edit.parent ? flat.findIndex((r) => r.key === `f:${edit.parent}`) + 1 : 0;
      const depth = edit.parent ? edit.parent.split("/").length : 0;
      flat.splice(Math.max(0, at), 0, { kind: "new-folder", key: "new-folder", depth, parent: edit.parent });
    }
    return flat;
  }, [root, open, edit]);
  const indexOf = useMemo(() => new Map(rows.map((r, i) => [r.key, i])), [rows]);
  const scrollToIndex = (i: number) => scrollRowIntoView(scroller.current, i, ROW);
  const active = activeTab.value;
  const cursorKey = treeCursor.value;
  // The row where the cursor last stood: when its row goes (a note trashed, a folder deleted) the
  // cursor stays in that place, on the row that took it, not at the tree's top.
  const lastAt = useRef(0);
  const cursorAt = (key: string | null, index: Map<string, number>, count: number) =>
    Math.min(key !== null ? (index.get(key) ?? lastAt.current) : 0, Math.max(0, count - 1));
  const at = cursorAt(cursorKey, indexOf, rows.length);
  lastAt.current = at;
  const drag = dragging.value;
  const typed = useRef({ text: "", at: 0 });
  const [, setTick] = useState(0);

  // The keyboard moves in the task that asked for it, as it does to the editor.
  useLayoutEffect(() => {
    // A name being typed in the tree keeps the keyboard.
    if (focusRequest.value.target !== "list" || focusRequest.value.n === 0 || editing.peek()) return;
    scroller.current?.focus();
    scrollToIndex(at);
  }, [focusRequest.value]);

  // The open note's row becomes the cursor (its folders are opened by whoever opened it).
  useEffect(() => {
    if (!active) return;
    const i = indexOf.get(`n:${active}`);
    if (i !== undefined && treeCursor.value !== `n:${active}`) {
      treeCursor.value = `n:${active}`;
      scrollToIndex(i);
    }
  }, [active]);

  // Where the row being renamed stood on screen, until the rows in the new order are drawn.
  const renamedAt = useRef<{ key: string; from: number; top: number | null } | null>(null);
  useLayoutEffect(() => {
    const mark = renamedAt.current;
    const i = mark ? indexOf.get(mark.key) : undefined;
    if (!mark || i === undefined || i === mark.from) return;
    renamedAt.current = null;
    if (mark.top !== null && scroller.current) scroller.current.scrollTop = i * ROW - mark.top;
  }, [indexOf]);

  // A cursor set elsewhere (after a rename, a move, a new folder) is scrolled into view.
  useEffect(() => {
    if (cursorKey === null) return;
    const i = indexOf.get(cursorKey);
    if (i !== undefined) scrollToIndex(i);
  }, [cursorKey, indexOf]);

  const activate = (r: Row) => {
    if (r.kind === "folder") setExpanded(r.node.path, !r.expanded);
    else void openNote(r.note.id);
  };

  const menuAt = (r: Row | null, x: number, y: number) => rowMenu(r, x, y);

  // The rows as last rendered, for the handlers of presses and clicks on them.
  const shownRows = useRef<Shown[]>(rows);
  const [later] = useState(() => new Later());
  useEffect(() => () => later.settle(), []);
  const rowOf = (e: MouseEvent): Shown | undefined => {
    later.settle();
    const el = (e.target as HTMLElement).closest<HTMLElement>(".tree-row[data-index]");
    return el ? shownRows.current[Number(el.dataset.index)] : undefined;
  };
  const isRenaming = (r: Row) => editing.value?.kind === "rename" && editing.value.key === r.key;
  // Stable across renders, so that rows do not render again for them.
  const [renameDone] = useState(() => (r: Row, name: string, value: string | null) => {
    editing.value = null;
    scroller.current?.focus({ preventScroll: true });
    if (value === null || value.trim() === name) return;
    // The renamed row keeps its place on screen while the rows around it take the new order.
    const el = scroller.current;
    const from = shownRows.current.findIndex((x) => x.key === r.key);
    const key = r.kind === "folder" ? `f:${joinPath(parentOf(r.node.path), value.trim())}` : r.key;
    const mark = { key, from, top: el && from >= 0 ? from * ROW - el.scrollTop : null };
    renamedAt.current = mark;
    const done = r.kind === "folder" ? renameFolder(r.node.path, value) : renameNote(r.note.id, value);
    // Once the new order is drawn; what comes later (the user scrolling) is theirs.
    void done.finally(() =>
      requestAnimationFrame(() => {
        if (renamedAt.current === mark) renamedAt.current = null;
      }),
    );
  });
  const [newFolderDone] = useState(() => (r: NewFolder, name: string | null) => {
    editing.value = null;
    scroller.current?.focus();
    if (name && name.trim()) void createFolder(r.parent, name);
  });

  // Keys can come faster than the tree re-renders (a held arrow key): each one works on the tree
  // as the ones before left it, not on the rows of the last render.
  const live = useRef<{ rows: Shown[]; indexOf: Map<string, number>; root: typeof root; open: typeof open }>({ rows, indexOf, root, open });
  if (live.current.root !== root || live.current.open !== open || live.current.rows !== rows) live.current = { rows, indexOf, root, open };
  const current = () => {
    const l = live.current;
    if (l.root !== tree.value || l.open !== expanded.value) {
      const flat = flatten(tree.value, expanded.value);
      live.current = { rows: flat, indexOf: new Map(flat.map((r, i) => [r.key, i])), root: tree.value, open: expanded.value };
    }
    return live.current;
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.target !== scroller.current) return;
    const { rows, indexOf } = current();
    const at = cursorAt(treeCursor.value, indexOf, rows.length);
    const move = (to: number) => {
      const i = Math.max(0, Math.min(rows.length - 1, to));
      const r = rows[i];
      if (r) treeCursor.value = r.key;
      scrollToIndex(i);
    };
    const r = rows[at] as Shown | undefined;
    const row = r && r.kind !== "new-folder" ? r : undefined;
    const box = () => {
      const el = scroller.current?.querySelector<HTMLElement>(".tree-row.cursor");
      const b = (el ?? scroller.current!).getBoundingClientRect();
      return { x: b.left + 24, y: b.top + b.height };
    };
    const keys: Record<string, () => void> = {
      ArrowRight: () => {
        if (row?.kind !== "folder") return;
        if (!row.expanded) setExpanded(row.node.path, true);
        else move(at + 1);
      },
      ArrowLeft: () => {
        if (row?.kind === "folder" && row.expanded) return setExpanded(row.node.path, false);
        const parent = row?.kind === "folder" ? parentOf(row.node.path) : row?.parent;
        if (parent) {
          const i = indexOf.get(`f:${parent}`);
          if (i !== undefined) move(i);
        }
      },
      Enter: () => row && activate(row),
      F2: () => {
        if (row) editing.value = { kind: "rename", key: row.key };
      },
      Delete: () => row && void deleteRow(row),
      ContextMenu: () => {
        const b = box();
        menuAt(row ?? null, b.x, b.y);
      },
    };
    if (e.key === "F10" && e.shiftKey) {
      e.preventDefault();
      const b = box();
      return menuAt(row ?? null, b.x, b.y);
    }
    if (listKey(e, at, rows.length, rowsIn(scroller.current, ROW), move, keys)) return;
    // Type-ahead: the next row whose name starts with what was typed in the last moment.
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey && e.key !== " ") {
      e.preventDefault();
      const now = performance.now();
      const t = typed.current;
      t.text = now - t.at < 800 ? t.text + e.key.toLowerCase() : e.key.toLowerCase();
      t.at = now;
      const name = (x: Shown) => (x.kind === "folder" ? x.node.name : x.kind === "note" ? noteStem(x.note.path) : "").toLowerCase();
      const from = t.text.length === 1 ? at + 1 : at;
      for (let k = 0; k < rows.length; k++) {
        const i = (from + k) % rows.length;
        if (name(rows[i]!).startsWith(t.text)) {
          move(i);
          break;
        }
      }
      setTick((n) => n + 1);
    }
  };

  if (pathsError.value && rows.length === 0) {
    const ex = explain(pathsError.value, "load");
    return (
      <div class="list-message" role="alert">
        {ex.sentence} {ex.action}
      </div>
    );
  }

  const cursorRow = rows[at];
  shownRows.current = rows;
  return (
    <div
      class={`tree ${drag?.target === "" ? "drop-root" : ""}`}
      id="file-tree"
      ref={scroller}
      tabIndex={0}
      role="tree"
      aria-label="Files"
      aria-activedescendant={cursorRow && cursorRow.kind !== "new-folder" ? `tree-row-${at}` : undefined}
      data-drop=""
      onKeyDown={onKey}
      onMouseDown={(e) => {
        const r = rowOf(e);
        if (!r || r.kind === "new-folder" || isRenaming(r)) return;
        e.preventDefault();
        scroller.current?.focus();
        if (e.button === 0) startDrag(e, r, scroller.current!);
      }}
      onClick={(e) => {
        const r = rowOf(e);
        if (!r || r.kind === "new-folder" || isRenaming(r) || e.defaultPrevented) return;
        treeCursor.value = r.key;
        activate(r);
      }}
      onContextMenu={(e) => {
        const r = rowOf(e);
        if (r?.kind === "new-folder") return;
        e.preventDefault();
        if (r) treeCursor.value = r.key;
        menuAt(r ?? null, e.clientX, e.clientY);
      }}
    >
      {pathsLoaded.value && rows.length === 0 && <div class="list-message">No notes yet. Create the first one with “New note”.</div>}
      <TreeRows rows={rows} at={at} scroller={scroller} renamed={renameDone} newFolderDone={newFolderDone} later={later} />
    </div>
  );
}
