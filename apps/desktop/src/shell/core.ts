// The desktop shell's script API: calls over the command bridge. A call is one POST to
// "ipc://localhost/<command>" with the arguments as JSON; the shell answers with status 200 and
// the command's JSON result, or a failure status and the error value (the command's error object,
// or the shell's own failure text when it refused the call before any command ran).

const BRIDGE = "ipc://localhost/";

// A stream of messages from the back end to the page, handed to a command as an argument.
export class Channel<T = unknown> {
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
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
