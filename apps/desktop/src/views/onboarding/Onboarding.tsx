// No vault open: open a folder of notes (typed, chosen, or from the recent list) or create a new
// vault. A failure says what is wrong with the folder, with the raw text behind "Details".
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { chooseFolder, createNew, defaultNewVaultPath, openError, openExisting, phase, recent } from "../../state/vault";
import { Details } from "../../ui/Details";

export function Onboarding() {
  const [openPath, setOpenPath] = useState("");
  const [newPath, setNewPath] = useState("");
  const busy = phase.value === "opening";
  const openField = useRef<HTMLInputElement>(null);
  // The page comes up at the start and after a vault is closed: the keyboard starts in the folder
  // to open, not nowhere.
  useLayoutEffect(() => {
    const at = document.activeElement;
    if (!at || at === document.body) openField.current?.focus();
  }, []);
  useEffect(() => {
    void defaultNewVaultPath().then((p) => setNewPath((v) => v || p));
  }, []);
  const error = openError.value;
  return (
    <main class="onboarding">
      <div class="onboarding-inner">
        <header>
          <h1 class="brand">Velloran</h1>
          <p class="lead">Your notes are plain Markdown files in a folder of your choice. Open that folder, or start a new one.</p>
        </header>
        {error && (
          <div class="notice notice-error" role="alert">
            <p>
              <strong>{error.sentence}</strong> {error.action}
            </p>
            <Details text={error.details} />
          </div>
        )}
        <section class="card" aria-labelledby="open-title">
          <h2 id="open-title">Open a folder of notes</h2>
          <form
            class="row"
            onSubmit={(e) => {
              e.preventDefault();
              if (openPath.trim()) void openExisting(openPath);
            }}
          >
            <input
              ref={openField}
              id="open-vault-path"
              class="input grow"
              type="text"
              spellcheck={false}
              placeholder="/home/you/Notes"
              aria-label="Folder to open"
              value={openPath}
              onInput={(e) => setOpenPath((e.target as HTMLInputElement).value)}
            />
            <button
              type="button"
              class="btn btn-plain"
              disabled={busy}
              onClick={async () => {
                const p = await chooseFolder("Open a folder of notes");
                if (p) {
                  setOpenPath(p);
                  void openExisting(p);
                }
              }}
            >
              Choose…
            </button>
            <button type="submit" class="btn btn-primary" disabled={busy || !openPath.trim()}>
              Open
            </button>
          </form>
          {recent.value.length > 0 && (
            <div class="recent">
              <h3>Recent</h3>
              <ul>
                {recent.value.map((r) => (
                  <li key={r.path}>
                    <button class="recent-item" disabled={busy} onClick={() => void openExisting(r.path)}>
                      <span class="recent-name">{r.path.split("/").filter(Boolean).pop()}</span>
                      <span class="recent-path">{r.path}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </section>
        <section class="card" aria-labelledby="new-title">
          <h2 id="new-title">Create a new vault</h2>
          <form
            class="row"
            onSubmit={(e) => {
              e.preventDefault();
              if (newPath.trim()) void createNew(newPath);
            }}
          >
            <input
              id="new-vault-path"
              class="input grow"
              type="text"
              spellcheck={false}
              aria-label="Folder of the new vault"
              value={newPath}
              onInput={(e) => setNewPath((e.target as HTMLInputElement).value)}
            />
            <button type="submit" class="btn btn-primary" disabled={busy || !newPath.trim()}>
              Create vault
            </button>
          </form>
        </section>
        {busy && <div class="progress-bar" role="progressbar" aria-label="Opening the vault" />}
      </div>
    </main>
  );
}
