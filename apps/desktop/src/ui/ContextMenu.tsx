// The context menu: at the pointer (or the row the keyboard is on), inside the window; arrow
// keys move, Enter runs, Escape or a click outside closes it.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { shortcutLabel } from "../state/actions";
import { closeMenu, contextMenu } from "./menu";

export function ContextMenu() {
  const m = contextMenu.value;
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState(0);
  const [pos, setPos] = useState({ x: 0, y: 0 });
  const items = m?.items ?? [];
  const usable = items.map((it, i) => (it && !it.disabled ? i : -1)).filter((i) => i >= 0);

  useLayoutEffect(() => {
    if (!m || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPos({ x: Math.max(4, Math.min(m.x, innerWidth - r.width - 4)), y: Math.max(4, Math.min(m.y, innerHeight - r.height - 4)) });
    setAt(usable[0] ?? 0);
    box.current.focus();
  }, [m]);

  useEffect(() => {
    if (!m) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) closeMenu(false);
    };
    const blur = () => closeMenu(false);
    window.addEventListener("mousedown", away, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("mousedown", away, true);
      window.removeEventListener("blur", blur);
    };
  }, [m]);

  if (!m) return null;
  const run = (i: number) => {
    const it = items[i];
    if (!it || it.disabled) return;
    closeMenu();
    void it.run();
  };
  const onKey = (e: KeyboardEvent) => {
    const k = usable.indexOf(at);
    const step = (d: number) => setAt(usable[(k + d + usable.length) % usable.length] ?? at);
    const keys: Record<string, () => void> = {
      ArrowDown: () => step(1),
      ArrowUp: () => step(-1),
      Home: () => setAt(usable[0] ?? at),
      End: () => setAt(usable[usable.length - 1] ?? at),
      Enter: () => run(at),
      " ": () => run(at),
      Escape: () => closeMenu(),
      Tab: () => closeMenu(),
    };
    const f = keys[e.key];
    if (f) {
      e.preventDefault();
      e.stopPropagation();
      f();
    }
  };
  return (
    <div
      class="context-menu"
      role="menu"
      aria-label={m.label}
      tabIndex={-1}
      ref={box}
      style={{ left: `${pos.x}px`, top: `${pos.y}px` }}
      aria-activedescendant={`menu-item-${at}`}
      onKeyDown={onKey}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((it, i) =>
        it ? (
          <div
            key={i}
            id={`menu-item-${i}`}
            role="menuitem"
            aria-disabled={it.disabled || undefined}
            class={`menu-item ${i === at ? "active" : ""} ${it.danger ? "danger" : ""} ${it.disabled ? "disabled" : ""}`}
            onMouseEnter={() => !it.disabled && setAt(i)}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => run(i)}
          >
            <span>{it.label}</span>
            {it.shortcut && <span class="menu-shortcut">{shortcutLabel(it.shortcut)}</span>}
          </div>
        ) : (
          <div key={i} class="menu-separator" role="separator" />
        ),
      )}
    </div>
  );
}
