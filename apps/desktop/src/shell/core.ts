// The desktop shell's script API: calls over the command bridge. A call is one POST to
// "ipc://localhost/<command>" with the arguments as JSON; the shell answers with status 200 and
// the command's JSON result, or a failure status and the error value (the command's error object,
// or the shell's own failure text when it refused the call before any command ran).

const BRIDGE = "ipc://localhost/";

// A stream of messages from the back end to the page, handed to a command as an argument: it
// travels as "__CHANNEL__:<id>", and the shell delivers each message to this page as the event
// "velloran:channel" with the detail {id, message}.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const words = crypto.getRandomValues(new Uint32Array(2));
    this.id = (words[0]! & 0x1fffff) * 2 ** 32 + words[1]!;
    window.addEventListener("velloran:channel", (e) => {
      const detail = (e as CustomEvent<{ id: number; message: T }>).detail;
      if (detail.id === this.id) this.onmessage(detail.message);
    });
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// Calls `command` with `args` (keys in lower camel case). Resolves with the result; rejects with
// the error value itself, or with an Error when the bridge could not carry the call.
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const response = await fetch(BRIDGE + encodeURIComponent(command), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  const type = response.headers.get("Content-Type") ?? "";
  const value: unknown = type.startsWith("application/octet-stream")
    ? new Uint8Array(await response.arrayBuffer())
    : await response.json();
  if (response.ok) return value as T;
  throw value;
}
