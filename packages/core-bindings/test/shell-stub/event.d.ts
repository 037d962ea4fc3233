// Events of the desktop shell (see the contract in core.d.ts): the back end sends events by name
// ("vault://changed") with a JSON payload to every page.

export interface Event<T> {
  // The event's name.
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: Event<T>) => void;

// Stops the listener it was returned for.
export type Unlisten = () => void;

// Calls `handler` for every event of this name, until the returned function is called.
export declare function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
// Calls `handler` for the next event of this name only.
export declare function once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
// Sends an event from the page to the back end's listeners and every page.
export declare function emit(event: string, payload?: unknown): Promise<void>;
