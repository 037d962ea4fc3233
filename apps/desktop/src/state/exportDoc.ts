// A note as a standalone HTML file: the rendered (and already sanitised) body in a page of its
// own with a quiet style, and its vault images either linked from where the file is written or
// copied beside it. Pure, for the export and the tests.
import { relativePath } from "./vaultRules";

const ASSET = "asset://localhost";

export interface ExportImage {
  // The address in the rendered body (asset://localhost/<absolute path>).
  src: string;
  // The image's absolute path on disk.
  file: string;
  // Where the exported page points to instead.
  href: string;
  // For a copy: the absolute path the copy is written to.
  copyTo: string | null;
}

const escapeHtml = (s: string) => s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
const encodePath = (p: string) => p.split("/").map(encodeURIComponent).join("/");

// The absolute file an asset address names, or null for any other address.
export function assetFile(src: string): string | null {
  if (!src.startsWith(ASSET + "/")) return null;
  try {
    return decodeURIComponent(src.slice(ASSET.length));
  } catch {
    return null;
  }
}

// What each vault image of the page becomes when the page is written to `htmlPath`.
export function planImages(srcs: readonly string[], htmlPath: string, copy: boolean): ExportImage[] {
  const folder = htmlPath.slice(0, htmlPath.lastIndexOf("/"));
  const stem = htmlPath.slice(folder.length + 1).replace(/\.html?$/i, "");
  const out: ExportImage[] = [];
  const names = new Set<string>();
  for (const src of new Set(srcs)) {
    const file = assetFile(src);
    if (!file) continue;
    if (copy) {
      const base = file.slice(file.lastIndexOf("/") + 1);
      let name = `${stem} - ${base}`;
      for (let n = 2; names.has(name.toLowerCase()); n++) name = `${stem} - ${n} ${base}`;
      names.add(name.toLowerCase());
      out.push({ src, file, href: encodeURIComponent(name), copyTo: `${folder}/${name}` });
    } else {
      out.push({ src, file, href: encodePath(relativePath(folder.replace(/^\/+/, ""), file.replace(/^\/+/, ""))), copyTo: null });
    }
  }
  return out;
}

// The body with every planned image pointing where the exported page finds it.
export function rewriteImages(body: string, images: readonly ExportImage[]): string {
  let out = body;
  for (const img of images) out = out.split(`src="${img.src}"`).join(`src="${img.href}"`);
  return out;
}

const STYLE = `
body { margin: 0; background: #fff; color: #22211f; font: 16px/1.7 "Inter", "Noto Sans", "DejaVu Sans", system-ui, sans-serif; }
main { max-width: 760px; margin: 0 auto; padding: 40px 24px 80px; }
h1, h2, h3 { line-height: 1.3; letter-spacing: -0.012em; }
a { color: #4a62b8; }
img { max-width: 100%; border-radius: 6px; }
code { font: 0.88em "JetBrains Mono", "DejaVu Sans Mono", monospace; background: rgba(40, 36, 30, 0.05); padding: 0.1em 0.3em; border-radius: 4px; }
pre { background: rgba(40, 36, 30, 0.05); padding: 12px 14px; border-radius: 6px; overflow: auto; }
pre code { background: none; padding: 0; }
blockquote { border-left: 3px solid #d3d0c9; margin-left: 0; padding-left: 14px; color: #55524c; }
table { border-collapse: collapse; }
td, th { border: 1px solid #e4e2dd; padding: 4px 10px; }
li:has(> input[type="checkbox"]) { list-style: none; margin-left: -1.3em; }
@media (prefers-color-scheme: dark) {
  body { background: #1c1c1e; color: #e6e4df; }
  a { color: #8ea2f0; }
  code, pre { background: rgba(255, 255, 255, 0.06); }
  blockquote { border-color: #444448; color: #b9b6af; }
  td, th { border-color: #333336; }
}`;

// The whole page: a title, the style, the body.
export function htmlDocument(title: string, body: string): string {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="Velloran">
<title>${escapeHtml(title)}</title>
<style>${STYLE}
</style>
</head>
<body>
<main>
${body}
</main>
</body>
</html>
`;
}
