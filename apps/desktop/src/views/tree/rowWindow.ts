// The rows of a long list of fixed-height rows that are in the page: the ones in view and a few
// around them, each in a slot. A row's slot is its index modulo the number of slots, so a row
// keeps its element while it stays in view, and a row scrolled in reuses the element of the row
// scrolled out (its text and attributes rewritten, nothing made or removed). The slots stay in
// one order in the page, so scrolling never moves elements either.
import { Component, type RefObject } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

const OVERSCAN = 4;

export interface RowWindow {
  // The index each slot shows, or -1 for a slot with no row.
  slots: number[];
  // The first row in the page, and the rows on screen (from `seen[0]` up to before `seen[1]`).
  first: number;
  seen: [number, number];
  total: number;
  // Whether any row is on screen yet.
  shown: boolean;
}

// The window of `count` rows of `rowHeight` that `scroller` shows, following its scrolling and
// its size. A scroll that stays within the rows already in the page renders nothing.
export function useRowWindow(count: number, scroller: RefObject<HTMLElement | null>, rowHeight: number): RowWindow {
  const [view, setView] = useState({ top: 0, height: 0 });
  const attached = useRef<{ el: HTMLElement; stop: () => void } | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (attached.current?.el === el) return;
    attached.current?.stop();
    attached.current = null;
    if (!el) return;
    const read = () => {
      const top = el.scrollTop;
      const height = el.clientHeight;
      setView((v) => {
        // Only a change of the first row in the page or of the rows that fit is worth a render.
        const same = v.height === height && Math.floor(v.top / rowHeight) === Math.floor(top / rowHeight);
        return same ? v : { top, height };
      });
    };
    const resize = new ResizeObserver(read);
    resize.observe(el);
    el.addEventListener("scroll", read, { passive: true });
    attached.current = { el, stop: () => (resize.disconnect(), el.removeEventListener("scroll", read)) };
    read();
  });
  useLayoutEffect(() => () => attached.current?.stop(), []);

  const inView = Math.ceil(view.height / rowHeight) + 1;
  const size = Math.min(count, inView + 2 * OVERSCAN);
  const first = Math.max(0, Math.min(count - size, Math.floor(view.top / rowHeight) - OVERSCAN));
  const slots: number[] = new Array<number>(size);
  for (let k = 0; k < size; k++) slots[k] = first + ((((k - first) % size) + size) % size);
  const seen: [number, number] = [Math.floor(view.top / rowHeight), Math.ceil((view.top + view.height) / rowHeight)];
  return { slots, first, seen, total: count * rowHeight, shown: view.height > 0 && size > 0 };
}

// How long after a move of a list's rows the next one still counts as part of the same fling.
export const FLING_MS = 100;

// Whether the rows in the page moving to `first` is part of a fling: they moved by more than the
// `shown` rows in the page since a moment ago. `last` keeps the previous move.
export function flingStep(last: { first: number; at: number }, first: number, shown: number): boolean {
  const now = performance.now();
  const fling = Math.abs(first - last.first) > shown && now - last.at < FLING_MS;
  last.first = first;
  last.at = now;
  return fling;
}

// Scrolls the least that puts row `i` in view.
export function scrollRowIntoView(el: HTMLElement | null, i: number, rowHeight: number): void {
  if (!el || i < 0) return;
  const top = i * rowHeight;
  if (top < el.scrollTop) el.scrollTop = top;
  else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
}

// A row that renders again only when one of its props changed, so that a render of its list (a
// scroll, the cursor moving) touches the rows that differ and no others.
export abstract class PureRow<P extends object> extends Component<P> {
  override shouldComponentUpdate(next: P): boolean {
    const now = this.props as P;
    for (const k in next) if (next[k] !== now[k]) return true;
    return false;
  }
}
