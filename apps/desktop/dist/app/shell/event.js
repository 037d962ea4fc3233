// Events of the desktop shell. The back end delivers every event to the application's pages as
// the DOM event "velloran:event" on `window`, with the detail {event, payload}; listeners here
// pick theirs by name.
import { invoke } from "./core.js";
const DOM_EVENT = "velloran:event";
// Calls `handler` for every event of this name until the returned function is called.
export async function listen(event, handler) {
    const receive = (e) => {
        const detail = e.detail;
        if (detail && detail.event === event)
            handler({ event: detail.event, payload: detail.payload });
    };
    window.addEventListener(DOM_EVENT, receive);
    return () => window.removeEventListener(DOM_EVENT, receive);
}
// Calls `handler` for the next event of this name only.
export async function once(event, handler) {
    let stop = () => { };
    stop = await listen(event, (e) => {
        stop();
        handler(e);
    });
    return stop;
}
// Sends an event to the back end's listeners and every page.
export async function emit(event, payload) {
    await invoke("plugin:event|emit", { event, payload: payload ?? null });
}
