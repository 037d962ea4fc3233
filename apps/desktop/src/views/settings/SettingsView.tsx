// The settings (Ctrl+,): the vault, the look, the shortcuts, the MCP server and the program
// itself. Sections in a list on the left (one tab stop, arrow keys), the chosen one on the right.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { actions, shortcutLabel, type Action } from "../../state/actions";
import { chooseCssTheme, cssTheme, setThemeMode, themeMode, type ThemeMode } from "../../state/appearance";
import {
  answerObsidian,
  appInfo,
  autostart,
  autostartNote,
  checkForUpdates,
  copyText,
  installUpdate,
  loadMcp,
  loadSettings,
  mcpConfig,
  mcpError,
  mcpHttp,
  obsidian,
  obsidianError,
  rebuildIndex,
  regenerateToken,
  rescanVault,
  resetShortcuts,
  restartProgram,
  saveThreshold,
  scanning,
  setAutostart,
  setShortcut,
  settingsSection,
  shortcutSource,
  showVaultFolder,
  threshold,
  update,
  userShortcuts,
  type SettingsSection,
} from "../../state/settings";
import { clashes, shortcutOfEvent, usableShortcut } from "../../state/shortcutKeys";
import { embed, status } from "../../state/vault";
import { backToNote } from "../../state/workspace";
import { Details } from "../../ui/Details";

const SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: "vault", label: "Vault" },
  { id: "appearance", label: "Appearance" },
  { id: "shortcuts", label: "Shortcuts" },
  { id: "mcp", label: "MCP server" },
  { id: "about", label: "About" },
];

function Row({ label, hint, children, id }: { label: string; hint?: string; children?: preact.ComponentChildren; id?: string }) {
  return (
    <div class="setting" id={id}>
      <div class="setting-text">
        <div class="setting-label">{label}</div>
        {hint && <div class="setting-hint">{hint}</div>}
      </div>
      <div class="setting-control">{children}</div>
    </div>
  );
}

function Copyable({ text, label, id }: { text: string; label: string; id?: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <div class="copyable">
      <pre id={id} aria-label={label}>
        {text}
      </pre>
      <button
        class="btn btn-plain btn-small"
        onClick={async () => {
          setCopied(await copyText(text));
          setTimeout(() => setCopied(false), 1600);
        }}
      >
        {copied ? "Copied" : "Copy"}
      </button>
    </div>
  );
}

function VaultSection() {
  const s = status.value;
  const e = embed.value;
  const t = threshold.value;
  const [draft, setDraft] = useState<number | null>(null);
  const shown = draft ?? t ?? 0.35;
  const program = mcpConfig.value?.command ?? "";
  const programDir = program.includes("/") ? program.slice(0, program.lastIndexOf("/")) : "the program's folder";
  return (
    <>
      <h2>Vault</h2>
      <Row label="Folder" hint={s?.vault_path}>
        <button class="btn btn-plain" id="show-vault-folder" onClick={showVaultFolder}>
          Show in file manager
        </button>
      </Row>
      <Row
        label="Notes"
        hint={s ? `${s.note_count.toLocaleString()} ${s.note_count === 1 ? "note" : "notes"}${s.has_obsidian ? " · also an Obsidian vault" : ""}` : ""}
      >
        <button class="btn btn-plain" id="rescan-vault" disabled={!!scanning.value} onClick={() => void rescanVault()}>
          {scanning.value === "scan" ? "Rescanning…" : "Rescan"}
        </button>
      </Row>
      <Row
        label="Rebuild the index"
        hint="Reads every note again from scratch. For an index that seems wrong; the notes themselves are not touched."
      >
        <button class="btn btn-danger-quiet" id="rebuild-index" disabled={!!scanning.value} onClick={() => void rebuildIndex()}>
          {scanning.value === "rebuild" ? "Rebuilding…" : "Rebuild…"}
        </button>
      </Row>
      <h3>Meaning search</h3>
      <Row
        label="Embeddings"
        hint={
          !e
            ? "Unknown."
            : e.active > 0
              ? `${e.active.toLocaleString()} ${e.active === 1 ? "part" : "parts"} of notes read for meaning${e.pending > 0 ? `, ${e.pending.toLocaleString()} waiting` : ""}.`
              : e.pending > 0
                ? `${e.pending.toLocaleString()} ${e.pending === 1 ? "part" : "parts"} of notes wait for the embedding model.`
                : "No note has been read for meaning yet."
        }
      />
      <Row
        label="Where the model goes"
        hint={`The embedding model is not shipped. Put a folder named “embeddinggemma” holding model_q4.onnx and tokenizer.json into the folder “resources” beside the program (${programDir}), then start Velloran again.`}
      />
      <Row
        id="threshold-setting"
        label="Closeness threshold"
        hint="How close in meaning a note must be to count as related or to be found by meaning search. Higher finds fewer, closer notes."
      >
        <div class="threshold">
          <input
            id="threshold"
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={shown}
            aria-label="Closeness threshold"
            onInput={(ev) => setDraft(Number((ev.target as HTMLInputElement).value))}
            onChange={(ev) => {
              const v = Number((ev.target as HTMLInputElement).value);
              // The moved value shows until the stored one is back.
              void saveThreshold(v).then(() => setDraft(null));
            }}
          />
          <output id="threshold-value" for="threshold">
            {shown.toFixed(2)}
          </output>
        </div>
      </Row>
    </>
  );
}

function AppearanceSection() {
  const mode = themeMode.value;
  const o = obsidian.value;
  const themes = o?.themes ?? [];
  return (
    <>
      <h2>Appearance</h2>
      <Row label="Theme" hint="Light, dark, or as the system is set.">
        <div class="segmented" role="radiogroup" aria-label="Theme">
          {(["light", "dark", "system"] as ThemeMode[]).map((m) => (
            <button key={m} role="radio" aria-checked={mode === m} class={mode === m ? "on" : ""} data-mode={m} onClick={() => setThemeMode(m)}>
              {m === "system" ? "System" : m === "light" ? "Light" : "Dark"}
            </button>
          ))}
        </div>
      </Row>
      {status.value?.has_obsidian && (
        <>
          <h3>Obsidian</h3>
          {obsidianError.value && <p class="setting-error">{obsidianError.value.sentence}</p>}
          <Row
            id="obsidian-import"
            label="Obsidian's look and shortcuts"
            hint={
              o?.obsidian_import === "imported"
                ? "Taken over. Take them over again to follow later changes made in Obsidian."
                : o?.obsidian_import === "never"
                  ? "You chose never to take them over for this vault."
                  : "This vault's Obsidian theme, accent colour, text size, CSS themes and shortcuts."
            }
          >
            <button class="btn btn-plain" id="obsidian-take-over" onClick={() => void answerObsidian("import")}>
              {o?.obsidian_import === "imported" ? "Take over again" : "Take them over"}
            </button>
          </Row>
          <Row label="CSS theme" hint={themes.length === 0 ? "No theme was taken over from Obsidian." : "A theme taken over from Obsidian, applied to the whole window."}>
            <select
              id="css-theme"
              class="input"
              disabled={themes.length === 0}
              value={cssTheme.value ?? ""}
              aria-label="CSS theme"
              onChange={(ev) => void chooseCssTheme((ev.target as HTMLSelectElement).value || null)}
            >
              <option value="">Velloran's own</option>
              {themes.map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
          </Row>
        </>
      )}
    </>
  );
}

// `onDone(byKey)`: the capture ended by a key (the keyboard goes back to its row) or by leaving it.
function ShortcutEditor({ a, onDone }: { a: Action; onDone: (byKey: boolean) => void }) {
  const [note, setNote] = useState("Press the new keys, or Escape to keep the old ones.");
  const box = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => box.current?.focus(), []);
  return (
    <input
      ref={box}
      class="input shortcut-capture"
      readOnly
      value=""
      placeholder="Press keys…"
      aria-label={`New shortcut for ${a.label}`}
      title={note}
      onBlur={() => onDone(false)}
      onKeyDown={(e) => {
        e.preventDefault();
        e.stopPropagation();
        if (e.key === "Escape") return onDone(true);
        if (e.key === "Backspace" || e.key === "Delete") {
          setShortcut(a.id, null);
          return onDone(true);
        }
        const s = shortcutOfEvent(e);
        if (!s) return;
        if (!usableShortcut(s)) {
          setNote("A shortcut needs Ctrl or Alt (or a function key), so that typing still types.");
          return;
        }
        setShortcut(a.id, s);
        onDone(true);
      }}
    />
  );
}

function ShortcutsSection() {
  const list = actions.value;
  const [editing, setEditing] = useState<string | null>(null);
  // The row whose capture a key ended: its button takes the keyboard back once it is drawn again.
  const backTo = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = backTo.current;
    if (editing !== null || id === null) return;
    backTo.current = null;
    document.querySelector<HTMLElement>(`#shortcut-table tr[data-action="${CSS.escape(id)}"] .shortcut-button`)?.focus();
  }, [editing]);
  void userShortcuts.value;
  const clash = clashes(list);
  const clashOf = (a: Action) => (a.shortcut ? (clash.get(a.shortcut.toLowerCase()) ?? []).filter((id) => id !== a.id) : []);
  const label = (id: string) => list.find((x) => x.id === id)?.label ?? id;
  return (
    <>
      <h2>Shortcuts</h2>
      <p class="muted small">
        Choose an action's shortcut to change it; Backspace removes it. Yours are kept for this vault on this computer
        {obsidian.value?.hotkeys.length ? "; those marked Obsidian came with the vault" : ""}.
      </p>
      <table class="shortcut-table" id="shortcut-table">
        <tbody>
          {list.map((a) => {
            const src = shortcutSource(a.id);
            const others = clashOf(a);
            return (
              <tr key={a.id} data-action={a.id}>
                <td class="shortcut-action">
                  {a.label}
                  {others.length > 0 && <div class="setting-error small">Same keys as {others.map(label).join(", ")}</div>}
                </td>
                <td class="shortcut-source muted small">{src === "yours" ? "Yours" : src === "obsidian" ? "Obsidian" : ""}</td>
                <td class="shortcut-keys">
                  {editing === a.id ? (
                    <ShortcutEditor
                      a={a}
                      onDone={(byKey) => {
                        if (byKey) backTo.current = a.id;
                        setEditing(null);
                      }}
                    />
                  ) : (
                    <button class="btn btn-plain btn-small shortcut-button" aria-label={`Shortcut of ${a.label}`} onClick={() => setEditing(a.id)}>
                      {a.shortcut ? <kbd>{shortcutLabel(a.shortcut)}</kbd> : <span class="muted">None</span>}
                    </button>
                  )}
                </td>
                <td class="shortcut-reset">
                  {src === "yours" && (
                    <button class="btn btn-quiet btn-small" onClick={() => setShortcut(a.id, undefined)} title="Back to the usual shortcut">
                      Reset
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {Object.keys(userShortcuts.value).length > 0 && (
        <button class="btn btn-quiet" onClick={resetShortcuts}>
          Reset all to the usual shortcuts
        </button>
      )}
    </>
  );
}

function McpSection() {
  const c = mcpConfig.value;
  const h = mcpHttp.value;
  const [showToken, setShowToken] = useState(false);
  return (
    <>
      <h2>MCP server</h2>
      <p class="muted small">
        AI clients reach this vault through Velloran's MCP server. Locked notes, and notes in locked folders, are never shown to them.
      </p>
      {mcpError.value && (
        <div class="notice notice-error" role="alert">
          <p>
            <strong>{mcpError.value.sentence}</strong> {mcpError.value.action}
          </p>
          <Details text={mcpError.value.details} />
        </div>
      )}
      <h3>On this computer</h3>
      <p class="setting-hint">Paste this into your MCP client's configuration (for a desktop client, its claude_desktop_config.json).</p>
      {c && <Copyable id="mcp-snippet" text={c.snippet} label="MCP client configuration" />}
      <h3>Over the network (HTTP)</h3>
      <Row label="Address" hint="Other devices of your network connect here, with the access token.">
        <code id="mcp-url">{h?.url ?? ""}</code>
      </Row>
      <Row label="Server" hint={h ? (h.running ? "A server answers on this port now." : "No server answers on this port now. Start one with the command below.") : ""}>
        <span class={`status-dot ${h?.running ? "on" : ""}`} id="mcp-running" aria-label={h?.running ? "running" : "not running"} />
        <button class="btn btn-quiet btn-small" onClick={() => void loadMcp()}>
          Check again
        </button>
      </Row>
      {h && <Copyable id="mcp-serve" text={h.serve_command} label="Command that starts the server" />}
      <Row label="Access token" hint="Clients send it with every request. Keep it secret.">
        <code id="mcp-token" class="token">
          {h ? (showToken ? h.token : "•".repeat(24)) : ""}
        </code>
        <button class="btn btn-plain btn-small" id="mcp-token-show" onClick={() => setShowToken(!showToken)}>
          {showToken ? "Hide" : "Show"}
        </button>
        <button class="btn btn-danger-quiet btn-small" id="mcp-token-new" onClick={() => void regenerateToken()}>
          New token…
        </button>
      </Row>
      <Row label="Start at login" hint={autostartNote.value ?? "Keeps the HTTP server running for this vault from login on."}>
        <label class="switch">
          <input
            type="checkbox"
            id="mcp-autostart"
            checked={!!autostart.value}
            onChange={(ev) => void setAutostart((ev.target as HTMLInputElement).checked)}
          />
          <span>{autostart.value ? "On" : "Off"}</span>
        </label>
      </Row>
    </>
  );
}

function AboutSection() {
  const info = appInfo.value;
  const u = update.value;
  return (
    <>
      <h2>About</h2>
      <div class="about">
        <div class="about-name">{info?.name ?? "Velloran"}</div>
        <div class="muted" id="about-version">
          Version {info?.version ?? "…"}
          {info?.shell ? ` · shell ${info.shell}` : ""}
        </div>
      </div>
      <Row label="Updates" hint={u.step === "latest" ? "You have the latest version." : u.step === "checking" ? "Checking…" : "Velloran installs only updates whose signature it can verify."}>
        <button class="btn btn-plain" id="check-updates" disabled={u.step === "checking" || u.step === "installing"} onClick={() => void checkForUpdates()}>
          Check for updates
        </button>
      </Row>
      {(u.step === "found" || u.step === "installing") && (
        <div class="notice" id="update-found">
          <p>
            <strong>Version {u.update.version} is available</strong> (you have {u.update.currentVersion}).
          </p>
          {u.update.body && <p class="update-notes">{u.update.body}</p>}
          <div class="notice-actions">
            <button class="btn btn-primary" id="install-update" disabled={u.step === "installing"} onClick={() => void installUpdate(u.update)}>
              {u.step === "installing" ? "Downloading and checking…" : "Download and install"}
            </button>
          </div>
        </div>
      )}
      {u.step === "installed" && (
        <div class="notice" id="update-installed">
          <p>
            <strong>Version {u.update.version} is installed.</strong> Restart Velloran to use it; your notes are saved first.
          </p>
          <div class="notice-actions">
            <button class="btn btn-primary" id="restart" onClick={() => void restartProgram()}>
              Restart now
            </button>
          </div>
        </div>
      )}
      {u.step === "failed" && (
        <div class="notice notice-error" role="alert" id="update-failed">
          <p>
            <strong>{u.sentence}</strong> {u.action}
          </p>
          <Details text={u.details} />
        </div>
      )}
      <Row label="Restart" hint="Starts Velloran afresh.">
        <button class="btn btn-plain" id="restart-program" onClick={() => void restartProgram()}>
          Restart
        </button>
      </Row>
    </>
  );
}

export default function SettingsView() {
  const section = settingsSection.value;
  useEffect(() => {
    void loadSettings();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector(".overlay") && !(e.target as HTMLElement | null)?.closest?.(".shortcut-capture")) {
        backToNote();
      }
    };
    window.addEventListener("keydown", onKey);
    document.querySelector<HTMLElement>("#settings-nav [aria-selected=true]")?.focus();
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const onNavKey = (e: KeyboardEvent) => {
    const i = SECTIONS.findIndex((s) => s.id === section);
    const to = e.key === "ArrowDown" || e.key === "ArrowRight" ? i + 1 : e.key === "ArrowUp" || e.key === "ArrowLeft" ? i - 1 : null;
    if (to === null) return;
    e.preventDefault();
    const next = SECTIONS[(to + SECTIONS.length) % SECTIONS.length]!;
    settingsSection.value = next.id;
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`#settings-nav [data-section=${next.id}]`)?.focus());
  };
  return (
    <section class="settings-view" aria-label="Settings">
      <nav class="settings-nav" id="settings-nav" role="tablist" aria-label="Settings sections" aria-orientation="vertical" onKeyDown={onNavKey}>
        <div class="settings-title">Settings</div>
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            role="tab"
            data-section={s.id}
            aria-selected={s.id === section}
            tabIndex={s.id === section ? 0 : -1}
            class={s.id === section ? "on" : ""}
            onClick={() => (settingsSection.value = s.id)}
          >
            {s.label}
          </button>
        ))}
        <span class="grow" />
        <button class="btn btn-quiet settings-close" onClick={backToNote} title="Close the settings (Escape)">
          Close
        </button>
      </nav>
      <div class="settings-body" role="tabpanel" id={`settings-${section}`}>
        {section === "vault" && <VaultSection />}
        {section === "appearance" && <AppearanceSection />}
        {section === "shortcuts" && <ShortcutsSection />}
        {section === "mcp" && <McpSection />}
        {section === "about" && <AboutSection />}
      </div>
    </section>
  );
}
