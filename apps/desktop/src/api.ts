// The command bindings, with their results unwrapped: a command's error becomes an ApiError
// whose message is what the user is shown.
import type { IpcError, Result } from "@velloran/core-bindings";

export class ApiError extends Error {
  readonly kind: string;

  constructor(kind: string, message: string) {
    super(message);
    this.kind = kind;
  }
}

function describe(error: IpcError | string): ApiError {
  if (typeof error === "string") return new ApiError("Shell", error);
  return new ApiError(error.kind, error.message);
}

// The value of a fallible command, or an ApiError.
export async function unwrap<T>(call: Promise<Result<T, IpcError>>): Promise<T> {
  const r = await call;
  if (r.status === "ok") return r.data;
  throw describe(r.error as IpcError | string);
}

// A text for the user from anything a call may throw.
export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.kind === "Shell" ? e.message : `${e.message} (${e.kind})`;
  if (e instanceof Error) return `The program did not answer: ${e.message}`;
  return String(e);
}
