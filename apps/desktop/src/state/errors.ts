// What the user reads when something fails: a sentence saying what happened (and, for a note,
// what happened to its text), an action to take, and the raw text for "Details". The raw text
// (a kind code, an absolute path, an operating-system message) never leads.

// A failed command as the actions see it: the back end's error object, the shell's refusal, or
// a bridge that did not carry the call at all.
export class CommandError extends Error {
  constructor(
    readonly command: string,
    // The back end's kind ("Io", "NotFound", …), "Shell" for the shell's own refusal, "Bridge"
    // when the call never got an answer.
    readonly kind: string,
    readonly raw: string,
    readonly retriable: boolean,
  ) {
    super(raw);
  }
}

// Turns whatever a call threw into a CommandError.
export function toCommandError(command: string, e: unknown): CommandError {
  if (e instanceof CommandError) return e;
  if (typeof e === "string") return new CommandError(command, "Shell", e, false);
  if (e && typeof e === "object" && "kind" in e && "message" in e) {
    const o = e as { kind: unknown; message: unknown; retriable?: unknown };
    return new CommandError(command, String(o.kind), String(o.message), o.retriable === true);
  }
  if (e instanceof Error) return new CommandError(command, "Bridge", e.message || String(e), true);
  return new CommandError(command, "Bridge", String(e), true);
}

// What the user was doing when it failed; each has its own wording.
export type Doing =
  | "save"
  | "save-as-new"
  | "open-note"
  | "open-vault"
  | "create-vault"
  | "close-vault"
  | "create-note"
  | "trash"
  | "restore"
  | "purge"
  | "empty-trash"
  | "load"
  | "load-graph"
  | "load-map"
  | "attach"
  | "import"
  | "export"
  | "show"
  | "history"
  | "settings"
  | "update";

export interface Explained {
  sentence: string;
  action: string;
  details: string;
  retriable: boolean;
}

const quote = (s: string) => `“${s}”`;

function details(e: CommandError): string {
  const head = e.kind === "Bridge" || e.kind === "Shell" ? e.command : `${e.command}: ${e.kind}`;
  return `${head}\n${e.raw}`;
}

// The sentence and action for `error` met while doing `doing` to `subject` (a note's title, a
// folder path the user typed).
export function explain(error: unknown, doing: Doing, subject = ""): Explained {
  const e = toCommandError("", error);
  const s = subject ? quote(subject) : "the note";
  const out = (sentence: string, action: string): Explained => ({
    sentence,
    action,
    details: details(e),
    retriable: e.retriable || e.kind === "Bridge",
  });
  const textKept = doing === "save" || doing === "save-as-new";

  if (e.kind === "Bridge") {
    return out(
      textKept
        ? `Velloran's back end did not answer, so ${s} is not saved yet. Your text is still here.`
        : "Velloran's back end did not answer.",
      "Try again in a moment; if it keeps failing, restart Velloran.",
    );
  }
  if (e.kind === "NoVault") return out("No vault is open.", "Open a vault first.");

  switch (doing) {
    case "save":
      if (e.kind === "NotFound") {
        return out(
          `${s} is no longer in the vault: it was deleted or moved to the trash. Your text is still here.`,
          "Save it as a new note, or discard it.",
        );
      }
      if (e.kind === "Io" || e.kind === "PermissionDenied") {
        return out(
          `Velloran could not write ${s} to disk, so your latest text is not saved yet. It stays here until it is saved or you discard it.`,
          "Check that the file and its folder can be written, then retry, or save it as a new note.",
        );
      }
      return out(`${s} could not be saved. Your text is still here.`, "Retry, or save it as a new note.");
    case "save-as-new":
      return out(`A new note could not be made from ${s}. Your text is still here.`, "Retry in a moment.");
    case "open-note":
      if (e.kind === "NotFound") return out(`${s} is no longer in the vault.`, "It may have been deleted or moved.");
      return out(`${s} could not be opened.`, e.retriable ? "Try again in a moment." : "Check that the file is readable text.");
    case "open-vault":
    case "create-vault":
      if (e.kind === "InvalidVault") {
        if (/does not exist/.test(e.raw)) {
          return out(
            "This folder does not exist.",
            doing === "open-vault" ? "Check the path, or create a new vault there." : "Check the path.",
          );
        }
        if (/not a directory/.test(e.raw)) return out("This path names a file, not a folder.", "Choose a folder.");
        return out("This folder cannot be used as a vault.", "Choose another folder.");
      }
      if (e.kind === "VaultNotEmpty") {
        return out(
          "This folder already holds files, so a new vault cannot be made in it.",
          "Open it as an existing vault instead, or choose an empty folder.",
        );
      }
      if (e.kind === "PermissionDenied" || /permission denied/i.test(e.raw)) {
        return out("Velloran may not read or write this folder.", "Choose a folder you can write to.");
      }
      return out(`The vault could not be ${doing === "open-vault" ? "opened" : "created"}.`, "Check the folder and try again.");
    case "close-vault":
      return out("The vault could not be closed.", "Try again in a moment.");
    case "create-note":
      if (e.kind === "Conflict") return out(`A note named ${s} already exists.`, "Choose another title.");
      if (e.kind === "InvalidArg") return out(`${s} cannot be used as a note's name.`, "Choose another title.");
      return out(`The note ${s} could not be created.`, "Try again in a moment.");
    case "trash":
      return out(`${s} could not be moved to the trash.`, "Nothing was changed; try again.");
    case "restore":
      if (e.kind === "Conflict") {
        return out(`${s} cannot be restored: another note now has its place.`, "Rename that note, then restore again.");
      }
      return out(`${s} could not be restored from the trash.`, "It is still in the trash; try again.");
    case "purge":
      return out(`${s} could not be deleted for good.`, "It is still in the trash; try again.");
    case "empty-trash":
      return out("The trash could not be emptied.", "Its notes are still there; try again.");
    case "load":
      return out("Velloran could not read the vault's notes.", "Try again in a moment.");
    case "load-graph":
      return out("The graph of links could not be read from the index.", "Try again in a moment.");
    case "load-map":
      return out("The map of the notes could not be made.", "Try again in a moment.");
    case "attach":
      return out(`${s} could not be saved into the vault, so nothing was added to the note.`, "Try again; check that the vault's folder can be written.");
    case "import":
      return out(`${s} could not be imported.`, "The file itself is unchanged; check that it is readable text and try again.");
    case "export":
      if (e.kind === "Io") return out(`${subject ? s : "The export"} could not be written.`, "Check that the folder exists and can be written, then try again.");
      return out("The note could not be exported.", "Try again in a moment.");
    case "show":
      return out("The file could not be shown.", "Open it from your file manager.");
    case "history":
      if (e.kind === "NotFound") return out(`${s} has no version of that time any more.`, "Choose another version.");
      return out(`The versions of ${s} could not be read.`, "Try again in a moment.");
    case "settings":
      return out(`${subject ? s : "The setting"} could not be changed.`, "Try again in a moment.");
    case "update":
      return out("Velloran could not check for updates.", "Check the network connection and try again later.");
  }
}
