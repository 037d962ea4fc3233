// A web-view window of the desktop shell. Every event reaches every page of the application, so
// a window's listeners are the page's own.
//
// Closing: when the user closes the window, the shell first asks the page with the event
// "shell://close-requested" (payload {window: label}), dispatched as a cancelable "velloran:event".
// A page that calls `preventDefault()` on the request keeps the window open and ends the program
// itself once its work is safe (`exitProgram`); a page that leaves the request alone, or does not
// answer, is closed by the shell.
import { invoke } from "./core";
import { emit, listen, once, type EventHandler, type Unlisten } from "./event";

export const CLOSE_REQUESTED = "shell://close-requested";

export interface CloseRequest {
  window: string;
  // Keeps the window open: the page ends the program itself.
  preventDefault(): void;
}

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

  // Calls `handler` whenever the user asks to close this window.
  onCloseRequested(handler: (request: CloseRequest) => void): Unlisten {
    const receive = (e: globalThis.Event): void => {
      const detail = (e as CustomEvent<{ event: string; payload: { window?: string } | null }>).detail;
      if (!detail || detail.event !== CLOSE_REQUESTED) return;
      const window = detail.payload?.window ?? "main";
      if (window !== this.label) return;
      handler({ window, preventDefault: () => e.preventDefault() });
    };
    globalThis.addEventListener("velloran:event", receive);
    return () => globalThis.removeEventListener("velloran:event", receive);
  }
}

// Ends the program (the process plugin's exit).
export async function exitProgram(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}
