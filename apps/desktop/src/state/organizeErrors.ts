// Sentences for the failures of organising the vault: renaming and moving notes and folders,
// creating and deleting folders, locks and stars. The raw text stays behind "Details".
import { explain, toCommandError, type Explained } from "./errors";

export type OrganizeDoing =
  | "rename-note"
  | "move-note"
  | "rename-folder"
  | "move-folder"
  | "create-folder"
  | "delete-folder"
  | "lock"
  | "star"
  | "search";

const q = (s: string) => `“${s}”`;

// `subject` is the note's title or the folder's path; `target` the new name or folder.
export function explainOrganize(error: unknown, doing: OrganizeDoing, subject: string, target = ""): Explained {
  const base = explain(error, "load");
  const e = toCommandError("", error);
  const out = (sentence: string, action: string): Explained => ({ ...base, sentence, action });
  if (e.kind === "Bridge" || e.kind === "NoVault") return base;
  const where = target ? q(target) : "there";
  switch (doing) {
    case "rename-note":
    case "move-note": {
      const verb = doing === "rename-note" ? "renamed" : "moved";
      if (e.kind === "Conflict") return out(`${q(subject)} cannot be ${verb}: a note or folder named ${where} is already there.`, "Choose another name or folder.");
      if (e.kind === "NotFound") return out(`${q(subject)} is no longer in the vault.`, "It may have been deleted or moved.");
      if (e.kind === "InvalidArg") return out(`${where} cannot be used as a note's name.`, "Choose a shorter or simpler name.");
      return out(`${q(subject)} could not be ${verb}. Nothing was changed.`, "Try again in a moment.");
    }
    case "rename-folder":
    case "move-folder": {
      const verb = doing === "rename-folder" ? "renamed" : "moved";
      if (e.kind === "Io" && /rename/.test(e.raw)) {
        return out(`The folder ${q(subject)} cannot be ${verb} to ${where}: a folder of that name is already there, or it would go inside itself.`, "Choose another name or place.");
      }
      if (e.kind === "InvalidArg") return out(`${where} cannot be used as a folder's name.`, "Choose a shorter or simpler name.");
      return out(`The folder ${q(subject)} could not be ${verb}.`, "Check the vault's folder on disk, then try again.");
    }
    case "create-folder":
      if (e.kind === "Io") return out(`The folder ${q(subject)} could not be created: a file of that name may be in the way.`, "Choose another name.");
      return out(`${q(subject)} cannot be used as a folder's name.`, "Choose a shorter or simpler name.");
    case "delete-folder":
      return out(`The folder ${q(subject)} could not be deleted. Notes already moved to the trash stay there and can be restored.`, "Try again in a moment.");
    case "lock":
      return out(`The lock of ${q(subject)} could not be changed.`, "Try again in a moment.");
    case "star":
      return out(`The star of ${q(subject)} could not be changed.`, "Try again in a moment.");
    case "search":
      return out("The search could not be run.", "Try again in a moment.");
  }
}

// The query language's own messages, as a sentence for the user and the text that is wrong.
export function explainQuery(message: string): { sentence: string; bad: string | null } {
  const value = /'([^']*)'\s*$/.exec(message)?.[1] ?? null;
  if (message.startsWith("日付は")) return { sentence: "Write dates as YYYY-MM-DD, for example created>2024-01-31.", bad: value };
  if (message.startsWith("words")) return { sentence: "“words” compares with a whole number, for example words>100.", bad: value };
  if (message.startsWith("links")) return { sentence: "“links” compares with a whole number, for example links>=2.", bad: value };
  if (message.startsWith("sort")) return { sentence: "Sort by created, updated, title, words or links; put “-” first for the reverse order.", bad: value };
  if (message.startsWith("limit")) return { sentence: "“limit:” takes a whole number, for example limit:20.", bad: value };
  return { sentence: "This search cannot be read.", bad: value };
}

// A search or filter line that failed: the query language's sentence for a line it cannot read
// (`syntax`, with the parser's text as the details), else the sentence of the failure with its action.
export function explainQueryFailure(command: string, error: unknown): { sentence: string; details: string; syntax: boolean } {
  const err = toCommandError(command, error);
  if (err.kind === "QuerySyntax") return { sentence: explainQuery(err.raw).sentence, details: err.raw, syntax: true };
  const ex = explainOrganize(error, "search", "");
  return { sentence: `${ex.sentence} ${ex.action}`, details: ex.details, syntax: false };
}
