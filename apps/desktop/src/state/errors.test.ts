import { expect, test } from "vitest";
import { CommandError, explain } from "./errors";

const ipc = (kind: string, message: string, retriable = false) => ({ kind, message, retriable });

// The sentence leads; the raw text (kind codes, absolute paths) is only in the details.
test.each([
  ["a missing folder", ipc("InvalidVault", "vault path is invalid: path does not exist: /home/u/Notes"), "open-vault", "", "This folder does not exist."],
  ["a file given as the vault", ipc("InvalidVault", "vault path is invalid: not a directory: /home/u/x"), "open-vault", "", "This path names a file, not a folder."],
  ["a folder that is not empty", ipc("VaultNotEmpty", "vault folder is not empty and not a Velloran vault: /x (has_obsidian=false)"), "create-vault", "", "This folder already holds files"],
  ["a failed write", ipc("Io", "write /v/Plan.md: Operation not permitted (os error 1)", true), "save", "Plan", "Velloran could not write “Plan” to disk, so your latest text is not saved yet."],
  ["a note gone before its save", ipc("NotFound", "note 01H not found"), "save", "Plan", "“Plan” is no longer in the vault"],
  ["a lost back end", new TypeError("Load failed"), "save", "Plan", "Velloran's back end did not answer, so “Plan” is not saved yet. Your text is still here."],
  ["the shell's refusal", "Command plugin:fs|copy_file not allowed by the front end's permissions", "trash", "Plan", "“Plan” could not be moved to the trash."],
  ["no vault", ipc("NoVault", "no vault is currently open"), "load", "", "No vault is open."],
] as const)("%s", (_what, error, doing, subject, sentence) => {
  const e = explain(error, doing, subject);
  expect(e.sentence.startsWith(sentence)).toBe(true);
  expect(e.sentence).not.toMatch(/\/(home|v|x)\/|InvalidVault|VaultNotEmpty|\bIo\b|NotFound|os error/);
  expect(e.action.length).toBeGreaterThan(0);
  const raw = typeof error === "string" ? error : error instanceof Error ? error.message : error.message;
  expect(e.details).toContain(raw);
});

test("a command error keeps the command, kind and retriable flag", () => {
  const e = explain(new CommandError("note_write", "Io", "write x: denied", true), "save", "A");
  expect(e.details).toBe("note_write: Io\nwrite x: denied");
  expect(e.retriable).toBe(true);
});
