// The window's close: the shell asks the page first; the page keeps the window open while any
// buffer's text is not on disk, saves, and ends the program once everything is safe or the user
// chose to discard it.
import { ShellWindow, exitProgram } from "@velloran/shell/window";
import { closePlan } from "./buffer";
import { askToDiscard, buffers, saveAll, unsafeBuffers } from "./buffers";

const SAVE_LIMIT_MS = 10000;
let closing = false;

function needsCare(): boolean {
  const plan = closePlan(buffers.value.values());
  return plan.save.length > 0 || plan.blocked.length > 0 || unsafeBuffers().length > 0;
}

async function closeSafely(): Promise<void> {
  if (closing) return;
  closing = true;
  try {
    const saved = await Promise.race([saveAll(), new Promise<boolean>((r) => setTimeout(() => r(false), SAVE_LIMIT_MS))]);
    if (saved && !needsCare()) {
      await exitProgram();
      return;
    }
    const discard = await askToDiscard(
      unsafeBuffers(),
      "Velloran could not put this text on disk. If you close the window now, it is lost.",
      "Keep the window open",
      "Close and discard",
    );
    if (discard) await exitProgram();
  } finally {
    closing = false;
  }
}

export function guardWindowClose(): void {
  new ShellWindow("main").onCloseRequested((request) => {
    if (!needsCare() && !closing) return;
    request.preventDefault();
    void closeSafely();
  });
  // Leaving the window is a moment to put text on disk.
  window.addEventListener("blur", () => void saveAll());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void saveAll();
  });
}
