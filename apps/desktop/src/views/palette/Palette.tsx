// The command palette (Ctrl+P): every action of the program by its name, with its shortcut;
// and the folder chooser of "Move to…". Both filter as you type.
import Fuse from "fuse.js";
import { useMemo, useState } from "preact/hooks";
import { actions, shortcutLabel, type Action } from "../../state/actions";
import { fuzzyMatch, matchedRanges, prepare } from "../../state/fuzzy";
import { closeOverlay, overlay } from "../../state/overlay";
import { dropOn, folders, tree } from "../../state/tree";
import { dropDestination, type Dragged, type FolderNode } from "../../state/treeModel";
import { Highlight } from "../../ui/Highlight";
import { PickerBox, PickerOption, usePickerText } from "../../ui/PickerBox";

function Commands() {
  const [query, setQuery, typedAhead] = usePickerText();
  const [cursor, setCursor] = useState(0);
  const all = actions.value;
  const fuse = useMemo(() => new Fuse(all, { keys: [{ name: "label", weight: 3 }, { name: "id", weight: 1 }], threshold: 0.4, ignoreLocation: true, ignoreDiacritics: true, includeMatches: true }), [all]);
  const shown = useMemo(() => {
    const q = query.trim();
    if (!q) return all.map((a) => ({ a, ranges: [] as [number, number][] }));
    return fuse.search(q).map((r) => ({
      a: r.item,
      ranges: (r.matches?.find((m) => m.key === "label")?.indices ?? []).map(([s, e]) => [s, e + 1] as [number, number]).filter(([s, e]) => e - s > 1 || q.length === 1),
    }));
  }, [query, fuse, all]);
  const enabled = (a: Action) => !a.enabled || a.enabled();
  const pick = (i: number) => {
    const a = shown[i]?.a;
    if (!a || !enabled(a)) return;
    closeOverlay();
    // Once the palette is gone, so that focus lands where the action puts it.
    setTimeout(() => void a.run(), 0);
  };
  return (
    <PickerBox
      id="palette"
      label="Command palette"
      placeholder="Type a command"
      value={query}
      typedAhead={typedAhead}
      onInput={(v) => {
        setQuery(v);
        setCursor(0);
      }}
      count={shown.length}
      cursor={cursor}
      setCursor={setCursor}
      onPick={pick}
      onClose={() => closeOverlay()}
      below={shown.length === 0 ? <p class="picker-hint">No command matches.</p> : undefined}
    >
      {shown.map(({ a, ranges }, i) => (
        <PickerOption key={a.id} box="palette" index={i} cursor={cursor} setCursor={setCursor} onPick={pick} disabled={!enabled(a)}>
          <span class="picker-title" data-action={a.id}>
            <Highlight text={a.label} ranges={ranges} />
          </span>
          {a.shortcut && <kbd class="picker-kbd">{shortcutLabel(a.shortcut)}</kbd>}
        </PickerOption>
      ))}
    </PickerBox>
  );
}

function allFolders(root: FolderNode): string[] {
  const out: string[] = [];
  const walk = (n: FolderNode) => {
    for (const f of n.folders) {
      out.push(f.path);
      walk(f);
    }
  };
  walk(root);
  return out.sort();
}

function MoveTo({ item, label }: { item: Dragged; label: string }) {
  const [query, setQuery, typedAhead] = usePickerText();
  const [cursor, setCursor] = useState(0);
  void folders.value;
  const all = useMemo(() => allFolders(tree.value), [tree.value]);
  const choices = useMemo(() => {
    const possible = ["", ...all].filter((f) => dropDestination(item, f) !== null);
    if (!query.trim()) return possible;
    const hay = possible.map((f) => prepare({ title: f.slice(f.lastIndexOf("/") + 1), path: f }));
    return fuzzyMatch(query, hay, 100).map((m) => possible[m.index]!);
  }, [all, query, item]);
  const pick = (i: number) => {
    const f = choices[i];
    if (f === undefined) return;
    closeOverlay();
    void dropOn(item, f);
  };
  return (
    <PickerBox
      id="move-to"
      label={`Move “${label}” to a folder`}
      placeholder={`Move “${label}” to…`}
      value={query}
      typedAhead={typedAhead}
      onInput={(v) => {
        setQuery(v);
        setCursor(0);
      }}
      count={choices.length}
      cursor={cursor}
      setCursor={setCursor}
      onPick={pick}
      onClose={() => closeOverlay()}
      below={choices.length === 0 ? <p class="picker-hint">No folder matches.</p> : undefined}
    >
      {choices.map((f, i) => (
        <PickerOption key={f} box="move-to" index={i} cursor={cursor} setCursor={setCursor} onPick={pick}>
          <span class="picker-title">{f ? <Highlight text={f} ranges={query ? matchedRanges(f, query) : []} /> : "The vault's top folder"}</span>
        </PickerOption>
      ))}
    </PickerBox>
  );
}

export default function Palette() {
  const o = overlay.value;
  return o?.kind === "move" ? <MoveTo item={o.item} label={o.label} /> : <Commands />;
}
