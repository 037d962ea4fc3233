// Export of the note in front: as an HTML file (its images linked to the vault's files or copied
// beside it) to a path from the native save dialog, then offered to be shown; or printed through
// the web view's print dialog, which also saves as PDF ("Print to File").
import MarkdownIt from "markdown-it";
import { useState } from "preact/hooks";
import { bufferText, buffers } from "../../state/buffers";
import { htmlDocument, planImages, rewriteImages, type ExportImage } from "../../state/exportDoc";
import { toast } from "../../state/notices";
import { chooseSavePath, exporting, showPath, vaultFolderPath, writeExport } from "../../state/transfer";
import { renderSafe } from "../editor/render";
import { Modal } from "./Overlays";

const md = new MarkdownIt({ html: true, linkify: true, typographer: false });

function rendered(id: string): string {
  const b = buffers.value.get(id);
  return renderSafe(md, bufferText(id), b?.path ?? "");
}

const imageSources = (html: string) => [...html.matchAll(/<img\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]!.replace(/&amp;/g, "&"));

// An image's bytes as base64, drawn from the page's own copy of it (the page may not read
// files itself). JPEG stays JPEG; everything else becomes PNG.
function imageBytes(img: ExportImage): Promise<string> {
  return new Promise((resolve, reject) => {
    const el = new Image();
    el.crossOrigin = "anonymous";
    el.onload = () => {
      try {
        const canvas = document.createElement("canvas");
        canvas.width = el.naturalWidth;
        canvas.height = el.naturalHeight;
        canvas.getContext("2d")!.drawImage(el, 0, 0);
        const jpeg = /\.jpe?g$/i.test(img.file);
        const url = canvas.toDataURL(jpeg ? "image/jpeg" : "image/png", 0.95);
        resolve(url.slice(url.indexOf(",") + 1));
      } catch (e) {
        reject(e);
      }
    };
    el.onerror = () => reject(new Error(`the image ${img.file} could not be read`));
    el.src = img.src;
  });
}

async function exportHtml(id: string, copy: boolean): Promise<boolean> {
  const b = buffers.value.get(id);
  if (!b) return false;
  // Beside the vault by default: an export is not a note.
  const root = vaultFolderPath();
  const beside = root.includes("/") ? root.slice(0, root.lastIndexOf("/")) : "";
  const name = `${b.title.replace(/[/\\:]/g, "-")}.html`;
  const path = await chooseSavePath(`Export “${b.title}” as HTML`, beside ? `${beside}/${name}` : name, [{ name: "Web page", extensions: ["html"] }]);
  if (!path) return false;
  const body = rendered(id);
  let images = planImages(imageSources(body), path, copy);
  if (copy) {
    const copied: ExportImage[] = [];
    for (const img of images) {
      try {
        if (await writeExport(img.copyTo!, await imageBytes(img), "bytes")) copied.push(img);
      } catch {
        // this image stays linked to its file in the vault
      }
    }
    const linked = planImages(
      images.filter((i) => !copied.includes(i)).map((i) => i.src),
      path,
      false,
    );
    if (linked.length > 0) toast(`${linked.length === 1 ? "One image" : `${linked.length} images`} could not be copied and link to the vault instead.`);
    images = [...copied, ...linked];
  }
  if (!(await writeExport(path, htmlDocument(b.title, rewriteImages(body, images))))) return false;
  toast(`Exported “${b.title}”.`, { action: { label: "Show", run: () => showPath(path) }, ms: 10000 });
  return true;
}

// Prints the note alone: the page shows only its rendering while the print dialog is open.
export function printNote(id: string): void {
  const holder = document.createElement("article");
  holder.id = "print-root";
  holder.className = "reading-view";
  holder.innerHTML = rendered(id);
  document.body.append(holder);
  document.body.classList.add("printing");
  const done = () => {
    document.body.classList.remove("printing");
    holder.remove();
    window.removeEventListener("afterprint", done);
  };
  window.addEventListener("afterprint", done);
  setTimeout(() => {
    window.print();
    // Engines that print synchronously have no afterprint.
    setTimeout(done, 1000);
  }, 50);
}

export default function ExportDialog({ noteId }: { noteId: string }) {
  const b = buffers.value.get(noteId);
  const [copy, setCopy] = useState(false);
  const [busy, setBusy] = useState(false);
  const close = () => (exporting.value = null);
  if (!b) return null;
  return (
    <Modal id="export-dialog" title={`Export “${b.title}”`} onClose={close}>
      <fieldset class="choices">
        <legend>Images</legend>
        <label>
          <input type="radio" name="export-images" checked={!copy} onChange={() => setCopy(false)} id="export-link" />
          <span>
            Link to the image files in the vault <span class="muted small">(the page shows them while the vault stays where it is)</span>
          </span>
        </label>
        <label>
          <input type="radio" name="export-images" checked={copy} onChange={() => setCopy(true)} id="export-copy" />
          <span>
            Copy the images beside the HTML file <span class="muted small">(the page travels with its images)</span>
          </span>
        </label>
      </fieldset>
      <div class="dialog-buttons">
        <button
          class="btn btn-primary"
          id="export-html"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            const done = await exportHtml(noteId, copy);
            setBusy(false);
            if (done) close();
          }}
        >
          Export as HTML…
        </button>
        <button
          class="btn btn-plain"
          id="export-print"
          onClick={() => {
            close();
            printNote(noteId);
          }}
        >
          Print or save as PDF…
        </button>
        <button class="btn btn-plain" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
