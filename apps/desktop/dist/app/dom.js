// Small helpers for building the views with the DOM: no framework, no HTML strings.
// An element with its class, text, attributes, event handlers and children.
export function h(tag, props = {}, ...children) {
    const el = document.createElement(tag);
    if (props.class)
        el.className = props.class;
    if (props.text !== undefined)
        el.textContent = props.text;
    if (props.title)
        el.title = props.title;
    for (const [name, value] of Object.entries(props.attrs ?? {}))
        el.setAttribute(name, value);
    for (const [name, handler] of Object.entries(props.on ?? {})) {
        el.addEventListener(name, handler);
    }
    for (const c of children) {
        if (c === null || c === undefined || c === false)
            continue;
        el.append(c);
    }
    return el;
}
export function button(label, onClick, cls = "") {
    return h("button", { class: cls, text: label, attrs: { type: "button" }, on: { click: () => onClick() } });
}
export function clear(el) {
    el.replaceChildren();
}
// "2024-05-01 14:03" in the local time zone, from Unix epoch milliseconds.
export function formatTime(ms) {
    const d = new Date(ms);
    const pad = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
// Runs `f` once the calls have paused for `ms` milliseconds.
export function debounce(f, ms) {
    let timer;
    return (...args) => {
        window.clearTimeout(timer);
        timer = window.setTimeout(() => f(...args), ms);
    };
}
