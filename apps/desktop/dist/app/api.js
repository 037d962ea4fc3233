export class ApiError extends Error {
    kind;
    constructor(kind, message) {
        super(message);
        this.kind = kind;
    }
}
function describe(error) {
    if (typeof error === "string")
        return new ApiError("Shell", error);
    return new ApiError(error.kind, error.message);
}
// The value of a fallible command, or an ApiError.
export async function unwrap(call) {
    const r = await call;
    if (r.status === "ok")
        return r.data;
    throw describe(r.error);
}
// A text for the user from anything a call may throw.
export function errorText(e) {
    if (e instanceof ApiError)
        return e.kind === "Shell" ? e.message : `${e.message} (${e.kind})`;
    if (e instanceof Error)
        return `The program did not answer: ${e.message}`;
    return String(e);
}
