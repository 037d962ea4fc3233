// A virtualised list for Preact: only the rows in view (and a few around them) are in the page,
// whatever the number of rows.
import { elementScroll, observeElementOffset, observeElementRect, Virtualizer, type VirtualItem } from "@tanstack/virtual-core";
import { useLayoutEffect, useReducer, useState } from "preact/hooks";
import type { RefObject } from "preact";

export function useVirtualRows(
  count: number,
  scroller: RefObject<HTMLElement | null>,
  rowHeight: number,
): { items: VirtualItem[]; total: number; scrollToIndex: (i: number) => void } {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [v] = useState(
    () =>
      new Virtualizer<HTMLElement, HTMLElement>({
        count,
        getScrollElement: () => scroller.current,
        estimateSize: () => rowHeight,
        overscan: 12,
        scrollToFn: elementScroll,
        observeElementRect,
        observeElementOffset,
        onChange: () => rerender(0),
      }),
  );
  v.setOptions({ ...v.options, count, estimateSize: () => rowHeight });
  useLayoutEffect(() => v._didMount(), []);
  useLayoutEffect(() => {
    v._willUpdate();
  });
  return {
    items: v.getVirtualItems(),
    total: v.getTotalSize(),
    scrollToIndex: (i) => v.scrollToIndex(i, { align: "auto" }),
  };
}
