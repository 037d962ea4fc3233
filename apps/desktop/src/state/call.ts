// The one way the actions reach the back end: a command's result, or a CommandError for every
// way it can fail (the command's error, the shell's refusal, a bridge that did not answer).
import type { IpcError, Result } from "@velloran/core-bindings";
import { toCommandError } from "./errors";

export async function call<T>(command: string, pending: Promise<Result<T, IpcError>> | Promise<T>): Promise<T> {
  let r: Result<T, IpcError> | T;
  try {
    r = await pending;
  } catch (e) {
    throw toCommandError(command, e);
  }
  if (r && typeof r === "object" && "status" in r && (r.status === "ok" || r.status === "error")) {
    const res = r as Result<T, IpcError>;
    if (res.status === "ok") return res.data;
    throw toCommandError(command, res.error);
  }
  return r as T;
}
