// Where an image of a note comes from: a vault path turned into an address of the asset
// protocol, found by relative path or, for "![[name.png]]", by file name anywhere in the vault.
import { imageNames, vaultRoot } from "../../state/media";

const IMAGE = /\.(png|jpe?g|gif|webp|svg|bmp|avif)$/i;

export const isImagePath = (p: string): boolean => IMAGE.test(p.split(/[?#]/)[0] ?? p);

export function assetUrl(absolute: string): string {
  return "asset://localhost" + absolute.split("/").map(encodeURIComponent).join("/");
}

function joinVault(rel: string): string | null {
  const root = vaultRoot();
  if (!root) return null;
  const parts: string[] = [];
  for (const p of rel.split("/")) {
    if (p === "" || p === ".") continue;
    if (p === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(p);
  }
  return `${root.replace(/\/+$/, "")}/${parts.join("/")}`;
}

// The address of an image that a note at `notePath` names as `src`, or null when it is not
// an image the vault holds (remote https images are shown as they are).
export function imageSource(src: string, notePath: string, embed: boolean): string | null {
  const s = src.trim();
  if (/^(https:|data:image\/)/i.test(s)) return s;
  if (/^[a-z][a-z0-9+.-]*:/i.test(s)) return null;
  let decoded = s;
  try {
    decoded = decodeURI(s);
  } catch {
    // keep the text as written
  }
  if (!isImagePath(decoded)) return null;
  if (embed && !decoded.includes("/")) {
    const hit = imageNames.value[decoded.toLowerCase()];
    if (hit) return assetUrl(joinVault(hit) ?? "");
  }
  const folder = notePath.includes("/") ? notePath.slice(0, notePath.lastIndexOf("/") + 1) : "";
  const rel = decoded.startsWith("/") ? decoded.slice(1) : folder + decoded;
  const abs = joinVault(rel);
  return abs ? assetUrl(abs) : null;
}
