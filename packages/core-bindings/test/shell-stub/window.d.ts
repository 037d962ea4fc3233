// A web-view window of the desktop shell (see the contract in core.d.ts): the same event
// functions as "@velloran/shell/event", limited to the events sent to this window.

import type { EventHandler, Unlisten } from "./event";

export declare class ShellWindow {
  // The window's label ("main").
  readonly label: string;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}
