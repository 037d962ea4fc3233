// The keys of a one-tab-stop list: Up and Down, Page Up and Down, Home and End move the cursor;
// `extra` adds the list's own (Enter, and for the tree Left, Right, F2...). Returns whether the
// key was the list's (its default is then prevented).
export function listKey(
  e: KeyboardEvent,
  at: number,
  count: number,
  rowsPerPage: number,
  move: (to: number) => void,
  extra: Record<string, () => void> = {},
): boolean {
  if (e.ctrlKey || e.altKey || e.metaKey) return false;
  const page = Math.max(1, rowsPerPage - 1);
  const keys: Record<string, () => void> = {
    ArrowDown: () => move(at + 1),
    ArrowUp: () => move(at - 1),
    PageDown: () => move(at + page),
    PageUp: () => move(at - page),
    Home: () => move(0),
    End: () => move(count - 1),
    ...extra,
  };
  const run = keys[e.key];
  if (!run) return false;
  e.preventDefault();
  run();
  return true;
}

// How many rows of `height` fit in the element.
export const rowsIn = (el: HTMLElement | null, height: number): number => Math.floor((el?.clientHeight ?? height * 10) / height);
