// The box the switcher, the search and the palette share: a text field above a list of choices.
// The keyboard stays in the field: Up and Down move through the list, Enter picks, Escape
// closes; the list is a listbox the field points into.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { takeHeldKeys } from "../state/typeahead";

export interface PickerProps {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  onInput: (value: string, e: Event) => void;
  onKeyDown?: (e: KeyboardEvent) => void;
  count: number;
  cursor: number;
  setCursor: (i: number) => void;
  onPick: (i: number, e: KeyboardEvent | MouseEvent) => void;
  onClose: () => void;
  // The field's text came with keys typed before it opened: the caret goes after them rather
  // than selecting them, so that typing goes on.
  typedAhead?: boolean;
  // Drawn over the field, in the same place as its text (marks under a wrong part).
  decor?: ComponentChildren;
  children: ComponentChildren;
  below?: ComponentChildren;
}

// A picker's text as it opens: what the opener gave, then what was typed while it was opening.
export function usePickerText(initial = ""): [string, (v: string) => void, boolean] {
  const [first] = useState(() => {
    const typed = takeHeldKeys();
    return { text: initial + typed, typed: typed !== "" };
  });
  const [text, setText] = useState(first.text);
  return [text, setText, first.typed];
}

export function PickerBox(p: PickerProps) {
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // In the task that draws the field, so that no key pressed meanwhile goes elsewhere.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    if (p.typedAhead) el.setSelectionRange(el.value.length, el.value.length);
    else el.select();
  }, []);
  useEffect(() => {
    list.current?.querySelector(`#${p.id}-opt-${p.cursor}`)?.scrollIntoView({ block: "nearest" });
  }, [p.cursor, p.count]);
  const onKey = (e: KeyboardEvent) => {
    p.onKeyDown?.(e);
    if (e.defaultPrevented) return;
    const page = 8;
    const keys: Record<string, () => void> = {
      ArrowDown: () => p.setCursor(p.count ? (p.cursor + 1) % p.count : 0),
      ArrowUp: () => p.setCursor(p.count ? (p.cursor - 1 + p.count) % p.count : 0),
      PageDown: () => p.setCursor(Math.min(p.count - 1, p.cursor + page)),
      PageUp: () => p.setCursor(Math.max(0, p.cursor - page)),
      Enter: () => p.count > 0 && p.onPick(p.cursor, e),
      Escape: () => p.onClose(),
      Tab: () => undefined,
    };
    const run = keys[e.key];
    if (run) {
      e.preventDefault();
      e.stopPropagation();
      run();
    }
  };
  return (
    <div class="overlay picker-overlay" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div class="picker" role="dialog" aria-modal="true" aria-label={p.label} id={p.id}>
        <div class="picker-field">
          {p.decor && (
            <div class="picker-decor" aria-hidden="true">
              {p.decor}
            </div>
          )}
          <input
            ref={input}
            class="picker-input"
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls={`${p.id}-list`}
            aria-activedescendant={p.count > 0 ? `${p.id}-opt-${p.cursor}` : undefined}
            aria-label={p.label}
            placeholder={p.placeholder}
            spellcheck={false}
            autocomplete="off"
            value={p.value}
            onInput={(e) => p.onInput((e.target as HTMLInputElement).value, e)}
            onKeyDown={onKey}
          />
        </div>
        <div class="picker-list" role="listbox" id={`${p.id}-list`} aria-label={p.label} ref={list}>
          {p.children}
        </div>
        {p.below && <div class="picker-below">{p.below}</div>}
      </div>
    </div>
  );
}

// One choice of the list.
export function PickerOption(p: {
  box: string;
  index: number;
  cursor: number;
  setCursor: (i: number) => void;
  onPick: (i: number, e: MouseEvent) => void;
  disabled?: boolean;
  children: ComponentChildren;
  class?: string;
}) {
  return (
    <div
      id={`${p.box}-opt-${p.index}`}
      role="option"
      aria-selected={p.index === p.cursor}
      aria-disabled={p.disabled || undefined}
      class={`picker-option ${p.index === p.cursor ? "active" : ""} ${p.disabled ? "disabled" : ""} ${p.class ?? ""}`}
      onMouseMove={() => p.index !== p.cursor && p.setCursor(p.index)}
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => p.onPick(p.index, e)}
    >
      {p.children}
    </div>
  );
}
