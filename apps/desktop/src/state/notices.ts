// Passing messages (toasts, some with one action such as Undo) and the questions the program
// asks the user (a dialog with its choices). Views render them; actions raise them.
import { signal } from "@preact/signals";
import type { Explained } from "./errors";

export interface ToastAction {
  label: string;
  run: () => void | Promise<void>;
}

export interface Toast {
  id: number;
  text: string;
  tone: "info" | "error";
  action?: ToastAction;
  details?: string;
}

export const toasts = signal<Toast[]>([]);
let nextToast = 1;

export function dismissToast(id: number): void {
  toasts.value = toasts.value.filter((t) => t.id !== id);
}

export function toast(text: string, options: { action?: ToastAction; tone?: Toast["tone"]; details?: string; ms?: number } = {}): number {
  const id = nextToast++;
  toasts.value = [...toasts.value.slice(-3), { id, text, tone: options.tone ?? "info", action: options.action, details: options.details }];
  const ms = options.ms ?? (options.tone === "error" ? 12000 : options.action ? 8000 : 4000);
  if (ms > 0) setTimeout(() => dismissToast(id), ms);
  return id;
}

export function toastError(e: Explained): number {
  return toast(`${e.sentence} ${e.action}`, { tone: "error", details: e.details });
}

export interface Choice<T extends string> {
  id: T;
  label: string;
  tone?: "primary" | "danger" | "plain";
}

export interface Question {
  title: string;
  message: string;
  // Listed under the message (the notes a close would lose, say).
  items?: string[];
  choices: Choice<string>[];
  // The answer when the dialog is dismissed (Escape).
  cancel: string;
  answer: (id: string) => void;
}

export const question = signal<Question | null>(null);

// Asks the user; resolves with the chosen id (the `cancel` id when dismissed).
export function ask<T extends string>(q: { title: string; message: string; items?: string[]; choices: Choice<T>[]; cancel: T }): Promise<T> {
  return new Promise((resolve) => {
    const previous = question.value;
    if (previous) previous.answer(previous.cancel);
    question.value = {
      ...q,
      answer: (id) => {
        question.value = null;
        resolve(id as T);
      },
    };
  });
}

// One confirmation for a step that cannot be undone.
export async function confirmDanger(title: string, message: string, confirmLabel: string): Promise<boolean> {
  const answer = await ask({
    title,
    message,
    choices: [
      { id: "cancel", label: "Cancel", tone: "plain" },
      { id: "ok", label: confirmLabel, tone: "danger" },
    ],
    cancel: "cancel",
  });
  return answer === "ok";
}
