// Events of the desktop shell. The back end delivers every event to the application's pages as
// the DOM event "velloran:event" on `window`, with the detail {event, payload}; listeners here
// pick theirs by name.
import { invoke } from "./core";

export interface Event<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: Event<T>) => void;

export type Unlisten = () => void;

const DOM_EVENT = "velloran:event";

// Calls `handler` for every event of this name until the returned function is called.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const receive = (e: globalThis.Event): void => {
    const detail = (e as CustomEvent<Event<T>>).detail;
    if (detail && detail.event === event) handler({ event: detail.event, payload: detail.payload });
  };
  window.addEventListener(DOM_EVENT, receive);
  return () => window.removeEventListener(DOM_EVENT, receive);
}

// Calls `handler` for the next event of this name only.
export async function once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let stop: Unlisten = () => {};
  stop = await listen<T>(event, (e) => {
    stop();
    handler(e);
  });
  return stop;
}

// Sends an event to the back end's listeners and every page.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}
