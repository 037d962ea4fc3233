// A web-view window of the desktop shell. Every event reaches every page of the application, so
// a window's listeners are the page's own.
import { emit, listen, once } from "./event.js";
export class ShellWindow {
    label;
    constructor(label = "main") {
        this.label = label;
    }
    listen(event, handler) {
        return listen(event, handler);
    }
    once(event, handler) {
        return once(event, handler);
    }
    emit(event, payload) {
        return emit(event, payload);
    }
}
