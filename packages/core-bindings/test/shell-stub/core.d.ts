// The desktop shell's script API as the generated bindings (../../src/index.ts) use it. These
// declarations stand in for it when the bindings are type-checked and run in tests; the front
// end provides the real modules, over the shell's WebKitGTK command bridge, under these paths:
//
//   "@velloran/shell/core"    invoke and Channel (this file)
//   "@velloran/shell/event"   listen, once, emit and the EventHandler type (event.d.ts)
//   "@velloran/shell/window"  ShellWindow, a web-view window with its own listen, once and emit
//                             (window.d.ts)
//
// invoke(command, args?) makes one call over the command bridge. `command` is the command's
// registered name ("note_read"). `args`, given only for a command that takes arguments, is one
// object whose keys are the argument names in lower camel case ({ id }, { bytesB64 }); it travels
// as the JSON body of the call. The promise:
//   - resolves with the command's JSON result (null for a command that returns nothing);
//   - rejects with the error value itself, never wrapped: the command's error object
//     { kind, message, retriable }, or the shell's own failure text (a string) when the call is
//     refused before a command runs (unknown name, permission check, undecodable arguments);
//   - rejects with an Error instance only when the bridge itself fails (the request could not be
//     sent or its answer could not be read).
// The fallible wrappers rely on this: they resolve { status: "error", error } for every rejection
// value except an Error, which they rethrow.

// A stream of messages from the back end to the page, handed to a command as an argument.
export declare class Channel<T = unknown> {
  constructor(onmessage?: (message: T) => void);
  onmessage: (message: T) => void;
}

export declare function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
