// A web-view window of the desktop shell. Every event reaches every page of the application, so
// a window's listeners are the page's own.
import { emit, listen, once, type EventHandler, type Unlisten } from "./event.js";

export class ShellWindow {
  readonly label: string;

  constructor(label = "main") {
    this.label = label;
  }

  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    return listen(event, handler);
  }

  once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    return once(event, handler);
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return emit(event, payload);
  }
}
