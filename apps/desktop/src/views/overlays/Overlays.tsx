// Dialogs of the notes going in and out: New note from a template, the folder for imported
// files, and the export of the note in front (loaded on demand).
import type { TemplateDto } from "@velloran/core-bindings";
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { newNoteFromTemplate, pickingTemplate, templateFolder, templates } from "../../state/templates";
import { exporting, importChoice, importFiles } from "../../state/transfer";
import { KeyList } from "../../ui/KeyList";
import { lazyView } from "../../ui/Lazy";

const ExportDialog = lazyView(() => import("./ExportDialog"));

// A modal dialog: Escape or a click outside closes it; Tab stays inside.
export function Modal({ title, onClose, children, id }: { title: string; onClose: () => void; children: ComponentChildren; id: string }) {
  const box = useRef<HTMLDivElement>(null);
  // Focus moves in the task that draws the dialog, so that no key typed meanwhile lands behind it.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("[autofocus], input, select, [tabindex='0'], button");
    first?.focus();
    // On close the keyboard goes back only when nothing else took it meanwhile (the note the
    // dialog made holds it by then).
    return () => {
      const now = document.activeElement;
      if (!now || now === document.body || box.current?.contains(now)) before?.focus?.();
    };
  }, []);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === "Tab") {
      const all = [...(box.current?.querySelectorAll<HTMLElement>("input, select, button, [tabindex='0']") ?? [])].filter((x) => !x.hasAttribute("disabled"));
      if (all.length === 0) return;
      const i = all.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (i <= 0 ? all.length - 1 : i - 1) : (i + 1) % all.length;
      e.preventDefault();
      all[next]?.focus();
    }
  };
  return (
    <div class="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog dialog-wide" role="dialog" aria-modal="true" aria-labelledby={`${id}-title`} id={id} ref={box} onKeyDown={onKey}>
        <h2 id={`${id}-title`}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

function TemplatePicker() {
  const list = templates.value;
  const [title, setTitle] = useState("");
  const [busy, setBusy] = useState(false);
  const close = () => (pickingTemplate.value = false);
  const make = async (t: TemplateDto) => {
    if (busy) return;
    setBusy(true);
    const ok = await newNoteFromTemplate(t, title);
    setBusy(false);
    if (ok) close();
  };
  return (
    <Modal id="template-picker" title="New note from a template" onClose={close}>
      <label class="field">
        <span>Title</span>
        <input
          class="input"
          id="template-title"
          autoFocus
          value={title}
          placeholder="The template's name when left empty"
          onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              document.querySelector<HTMLElement>("#template-list")?.focus();
            } else if (e.key === "Enter" && list && list.length > 0) {
              e.preventDefault();
              void make(list[0]!);
            }
          }}
        />
      </label>
      {list === null ? (
        <p class="muted">Reading the templates…</p>
      ) : list.length === 0 ? (
        <p class="muted" id="no-templates">
          The folder “{templateFolder.value}” holds no templates. Put Markdown files there; {"{{title}}"}, {"{{date}}"} and {"{{time}}"} in them are filled in.
        </p>
      ) : (
        <>
          <p class="muted small">
            From “{templateFolder.value}”. {"{{title}}"}, {"{{date}}"} and {"{{time}}"} are filled in.
          </p>
          <KeyList<TemplateDto>
            id="template-list"
            label="Templates"
            class="dialog-list"
            items={list}
            keyOf={(t) => t.name}
            onChoose={(t) => void make(t)}
            render={(t) => (
              <>
                <div class="panel-title">{t.name}</div>
                <div class="panel-sub">{t.content.slice(0, 90).replace(/\s+/g, " ") || "Empty"}</div>
              </>
            )}
          />
        </>
      )}
      <div class="dialog-buttons">
        <button class="btn btn-plain" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

function ImportFolder() {
  const c = importChoice.value!;
  const [busy, setBusy] = useState(false);
  const close = () => (importChoice.value = null);
  const names = c.files.map((f) => f.name);
  return (
    <Modal id="import-dialog" title={c.files.length === 1 ? "Import a note" : `Import ${c.files.length} notes`} onClose={close}>
      <p class="muted small">{names.slice(0, 4).join(", ") + (names.length > 4 ? `, and ${names.length - 4} more` : "")}</p>
      <label class="field">
        <span>Into the folder</span>
        <select
          class="input"
          id="import-folder"
          value={c.folder}
          onChange={(e) => (importChoice.value = { ...c, folder: (e.target as HTMLSelectElement).value })}
        >
          <option value="">The vault's top folder</option>
          {c.folders.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </label>
      <div class="dialog-buttons">
        <button
          class="btn btn-primary"
          id="import-confirm"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            await importFiles(c.files, c.folder || null);
            close();
          }}
        >
          Import
        </button>
        <button class="btn btn-plain" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

export function Overlays() {
  return (
    <>
      {pickingTemplate.value && <TemplatePicker />}
      {importChoice.value && <ImportFolder />}
      {exporting.value && <ExportDialog noteId={exporting.value} />}
    </>
  );
}

