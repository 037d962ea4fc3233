// A short list that is one tab stop: arrow keys (and Home, End) move the cursor, Enter or a
// click chooses. For lists of tens of entries; long lists are virtualised elsewhere.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface KeyListProps<T> {
  items: readonly T[];
  label: string;
  id?: string;
  keyOf: (item: T) => string;
  render: (item: T, selected: boolean) => ComponentChildren;
  onChoose: (item: T) => void;
  // The item shown as chosen (the version on show, say); the cursor starts there.
  selected?: string | null;
  class?: string;
}

export function KeyList<T>({ items, label, id, keyOf, render, onChoose, selected, class: cls }: KeyListProps<T>) {
  const [cursor, setCursor] = useState(0);
  const box = useRef<HTMLUListElement>(null);
  const at = Math.min(cursor, Math.max(0, items.length - 1));
  useEffect(() => {
    if (!selected) return;
    const i = items.findIndex((x) => keyOf(x) === selected);
    if (i >= 0) setCursor(i);
  }, [selected, items]);
  useEffect(() => {
    box.current?.querySelector<HTMLElement>(`[data-index="${at}"]`)?.scrollIntoView({ block: "nearest" });
  }, [at]);
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const moves: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 };
    if (e.key in moves) {
      e.preventDefault();
      setCursor(Math.max(0, Math.min(items.length - 1, moves[e.key]!)));
    } else if (e.key === "Enter" || e.key === " ") {
      const item = items[at];
      if (item === undefined) return;
      e.preventDefault();
      onChoose(item);
    }
  };
  const prefix = id ?? label.replace(/\W+/g, "-").toLowerCase();
  return (
    <ul
      ref={box}
      id={id}
      class={`key-list ${cls ?? ""}`}
      role="listbox"
      tabIndex={items.length > 0 ? 0 : -1}
      aria-label={label}
      aria-activedescendant={items.length > 0 ? `${prefix}-${at}` : undefined}
      onKeyDown={onKey}
    >
      {items.map((item, i) => {
        const key = keyOf(item);
        const isSelected = selected === key;
        return (
          <li
            key={key}
            id={`${prefix}-${i}`}
            data-index={i}
            data-key={key}
            role="option"
            aria-selected={isSelected}
            class={`key-item ${i === at ? "cursor" : ""} ${isSelected ? "selected" : ""}`}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              setCursor(i);
              box.current?.focus();
              onChoose(item);
            }}
          >
            {render(item, isSelected)}
          </li>
        );
      })}
    </ul>
  );
}
