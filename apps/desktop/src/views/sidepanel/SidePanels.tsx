// The sections of the right side panel for the note in front: backlinks with the lines that
// link, outgoing links (a missing target can be created), related notes, the outline, and the
// tags and properties. Each entry opens its note.
import { openNote } from "../../state/buffers";
import { followLink } from "../../state/linkActions";
import { propertyText, type Heading, type OutgoingLink } from "../../state/noteText";
import { displayTitle } from "../../state/paths";
import { backlinks, frontmatter, jumpToLine, noteTags, reading, related, type Backlink } from "../../state/sidepanel";
import { embed } from "../../state/vault";
import { registerSidePanel } from "../../state/workspace";
import type { NoteSummary } from "@velloran/core-bindings";
import { KeyList } from "../../ui/KeyList";

const folderOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");

function Quiet({ children }: { children: string }) {
  return <p class="panel-empty">{children}</p>;
}

function Backlinks({ noteId }: { noteId: string | null }) {
  const b = backlinks.value;
  if (!noteId) return <Quiet>Open a note to see what links to it.</Quiet>;
  if (b.error) return <Quiet>{b.error.sentence}</Quiet>;
  if (b.noteId !== noteId || (b.loading && b.value.length === 0)) return <Quiet>Looking…</Quiet>;
  if (b.value.length === 0) return <Quiet>No note links here yet.</Quiet>;
  return (
    <KeyList<Backlink>
      id="panel-backlinks"
      label="Backlinks"
      items={b.value}
      keyOf={(x) => x.note.id}
      onChoose={(x) => void openNote(x.note.id)}
      render={(x) => (
        <>
          <div class="panel-title">{displayTitle(x.note)}</div>
          {x.lines.map((l, i) => (
            <div key={i} class="panel-line">
              {l}
            </div>
          ))}
          {x.lines.length === 0 && folderOf(x.note.path) && <div class="panel-sub">{folderOf(x.note.path)}</div>}
        </>
      )}
    />
  );
}

function Outgoing({ noteId }: { noteId: string | null }) {
  const links = reading.value.links;
  if (!noteId) return <Quiet>Open a note to see its links.</Quiet>;
  if (links.length === 0) return <Quiet>This note links to no other note.</Quiet>;
  return (
    <KeyList<OutgoingLink>
      id="panel-outgoing"
      label="Outgoing links"
      items={links}
      keyOf={(l) => l.target.toLowerCase()}
      onChoose={(l) => void (l.note ? openNote(l.note.id) : followLink(l.target))}
      render={(l) =>
        l.note ? (
          <>
            <div class="panel-title">{displayTitle(l.note)}</div>
            {folderOf(l.note.path) && <div class="panel-sub">{folderOf(l.note.path)}</div>}
          </>
        ) : (
          <div class="panel-missing">
            <span class="panel-title missing" title="No note of this name yet">
              {l.target}
            </span>
            <span class="panel-action">Create</span>
          </div>
        )
      }
    />
  );
}

function Related({ noteId }: { noteId: string | null }) {
  const r = related.value;
  const e = embed.value;
  if (!noteId) return <Quiet>Open a note to see notes about the same things.</Quiet>;
  if (!e || e.active === 0) {
    return (
      <Quiet>
        {e && e.pending > 0
          ? `Related notes show once the notes are read for meaning: ${e.pending.toLocaleString()} ${e.pending === 1 ? "part is" : "parts are"} waiting for the embedding model (Settings › Vault says where it goes).`
          : "Related notes show once the notes are read for meaning; none has been yet."}
      </Quiet>
    );
  }
  if (r.error) return <Quiet>{r.error.sentence}</Quiet>;
  if (r.noteId !== noteId || (r.loading && r.value.length === 0)) return <Quiet>Looking…</Quiet>;
  if (r.value.length === 0) return <Quiet>No note is close enough in meaning.</Quiet>;
  return (
    <KeyList<NoteSummary>
      id="panel-related"
      label="Related notes"
      items={r.value}
      keyOf={(n) => n.id}
      onChoose={(n) => void openNote(n.id)}
      render={(n) => (
        <>
          <div class="panel-title">{displayTitle(n)}</div>
          {n.excerpt && <div class="panel-sub">{n.excerpt}</div>}
        </>
      )}
    />
  );
}

function Outline({ noteId }: { noteId: string | null }) {
  const headings = reading.value.headings;
  if (!noteId) return <Quiet>Open a note to see its outline.</Quiet>;
  if (headings.length === 0) return <Quiet>This note has no headings.</Quiet>;
  const top = Math.min(...headings.map((h) => h.level));
  return (
    <KeyList<Heading>
      id="panel-outline"
      label="Outline"
      class="outline"
      items={headings}
      keyOf={(h) => String(h.line)}
      onChoose={(h) => jumpToLine(noteId, h.line)}
      render={(h) => (
        <div class="outline-item" style={{ paddingLeft: `${(h.level - top) * 14}px` }}>
          {h.text}
        </div>
      )}
    />
  );
}

function Properties({ noteId }: { noteId: string | null }) {
  const tags = noteTags.value;
  const f = frontmatter.value;
  if (!noteId) return <Quiet>Open a note to see its tags and properties.</Quiet>;
  const props = f.noteId === noteId && f.value ? Object.entries(f.value).filter(([k]) => k !== "tags" && k !== "tag") : [];
  if (tags.length === 0 && props.length === 0) return <Quiet>No tags or properties.</Quiet>;
  return (
    <div class="properties">
      {tags.length > 0 && (
        <ul class="tag-chips" aria-label="Tags">
          {tags.map((t) => (
            <li key={t} class="tag-chip">
              #{t}
            </li>
          ))}
        </ul>
      )}
      {props.length > 0 && (
        <dl class="props">
          {props.map(([k, v]) => (
            <div key={k} class="prop">
              <dt>{k}</dt>
              <dd>{propertyText(v)}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

export function installSidePanels(): void {
  registerSidePanel({ id: "backlinks", label: "Backlinks", component: Backlinks });
  registerSidePanel({ id: "outgoing", label: "Outgoing links", component: Outgoing });
  registerSidePanel({ id: "related", label: "Related notes", component: Related });
  registerSidePanel({ id: "outline", label: "Outline", component: Outline });
  registerSidePanel({ id: "properties", label: "Tags and properties", component: Properties });
}
