// What the graph view and the map show around their scene. The search box: finds notes by title as one types, Up and Down
// choose among the matches, Enter brings the chosen note into view and Enter again (or
// Ctrl+Enter) opens it, Escape clears.
import type { Ref } from "preact";
import { useMemo, useState } from "preact/hooks";
import type { Explained } from "../state/errors";
import { Details } from "./Details";

export interface SceneSearchProps {
  label: string;
  inputRef: Ref<HTMLInputElement>;
  find: (query: string) => number[];
  titleOf: (i: number) => string;
  isFocused: (i: number) => boolean;
  onFocus: (i: number) => void;
  onOpen: (i: number) => void;
  onEscape: () => void;
}

export function SceneSearch(p: SceneSearchProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const matches = useMemo(() => p.find(query), [p.find, query]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = matches.length;
      if (n) setSelected((selected + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const i = matches[selected];
      if (i === undefined) return;
      if (e.ctrlKey || p.isFocused(i)) p.onOpen(i);
      else p.onFocus(i);
    } else if (e.key === "Escape") {
      setQuery("");
      p.onEscape();
    }
  };
  const id = `${p.label.replace(/\W+/g, "-").toLowerCase()}-matches`;
  return (
    <div class="scene-search">
      <input
        ref={p.inputRef}
        type="search"
        placeholder={p.label}
        aria-label={p.label}
        value={query}
        onInput={(e) => {
          setQuery((e.target as HTMLInputElement).value);
          setSelected(0);
        }}
        onKeyDown={onKey}
        aria-expanded={matches.length > 0}
        aria-controls={id}
      />
      {query && matches.length > 0 && (
        <ul class="scene-matches" id={id} role="listbox">
          {matches.map((i, k) => (
            <li
              key={i}
              role="option"
              aria-selected={k === selected}
              class={k === selected ? "selected" : ""}
              onMouseDown={(e) => {
                e.preventDefault();
                setSelected(k);
                p.onFocus(i);
              }}
            >
              {p.titleOf(i)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// A view's data could not be had: the sentence, the action, a retry and the raw text.
export function SceneError({ error, retry }: { error: Explained; retry: () => void }) {
  return (
    <div class="view-message" role="alert">
      <p>{error.sentence}</p>
      <p class="muted">{error.action}</p>
      <button class="btn btn-plain" onClick={retry}>
        Try again
      </button>
      <Details text={error.details} />
    </div>
  );
}
