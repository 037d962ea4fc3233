// The command palette (Ctrl+P): every action of the program by its label, with its shortcut,
// found by a few letters of any word of it; Enter runs the one under the cursor.
import Fuse from "fuse.js";
import { useMemo, useRef, useState } from "preact/hooks";
import { actions, shortcutLabel, type Action } from "../../state/actions";
import { paletteOpen } from "../../state/palette";
import { Modal } from "../overlays/Overlays";

export function rankActions(list: readonly Action[], query: string): Action[] {
  const q = query.trim();
  const usable = list.filter((a) => !a.enabled || a.enabled());
  if (!q) return usable;
  const fuse = new Fuse(usable, { keys: ["label"], threshold: 0.38, ignoreLocation: true });
  return fuse.search(q).map((r) => r.item);
}

export default function Palette() {
  const [query, setQuery] = useState("");
  const [cursor, setCursor] = useState(0);
  const list = useMemo(() => rankActions(actions.value, query), [actions.value, query]);
  const box = useRef<HTMLUListElement>(null);
  const at = Math.min(cursor, Math.max(0, list.length - 1));
  const close = () => (paletteOpen.value = false);
  const run = (a: Action | undefined) => {
    if (!a) return;
    close();
    // After the palette has closed, so that the action's focus lands.
    setTimeout(() => void a.run(), 0);
  };
  const move = (to: number) => {
    const i = Math.max(0, Math.min(list.length - 1, to));
    setCursor(i);
    box.current?.querySelector(`[data-index="${i}"]`)?.scrollIntoView({ block: "nearest" });
  };
  return (
    <Modal id="palette" title="Commands" onClose={close}>
      <input
        class="input palette-input"
        id="palette-input"
        autoFocus
        role="combobox"
        aria-expanded="true"
        aria-controls="palette-list"
        aria-activedescendant={list[at] ? `palette-item-${at}` : undefined}
        placeholder="Type a command: history, settings, export…"
        value={query}
        onInput={(e) => {
          setQuery((e.target as HTMLInputElement).value);
          setCursor(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") move(at + 1);
          else if (e.key === "ArrowUp") move(at - 1);
          else if (e.key === "Enter") run(list[at]);
          else return;
          e.preventDefault();
        }}
      />
      <ul class="palette-list" id="palette-list" role="listbox" ref={box} aria-label="Commands">
        {list.map((a, i) => (
          <li
            key={a.id}
            id={`palette-item-${i}`}
            data-index={i}
            data-action={a.id}
            role="option"
            aria-selected={i === at}
            class={`palette-item ${i === at ? "cursor" : ""}`}
            onMouseDown={(e) => e.preventDefault()}
            onMouseMove={() => i !== at && setCursor(i)}
            onClick={() => run(a)}
          >
            <span>{a.label}</span>
            {a.shortcut && <kbd>{shortcutLabel(a.shortcut)}</kbd>}
          </li>
        ))}
        {list.length === 0 && <li class="palette-empty muted">No command has that name.</li>}
      </ul>
    </Modal>
  );
}
