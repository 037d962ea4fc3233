import { beforeEach, expect, test, vi } from "vitest";

// The back end as the buffers see it: each read answers when the test says so.
const reads: ((body: string) => void)[] = [];
const written: string[] = [];
vi.mock("@velloran/core-bindings", () => ({
  commands: {
    noteRead: (id: string) =>
      new Promise((resolve) => reads.push((body) => resolve({ id, path: "n.md", title: "N", body, frontmatter_json: null }))),
    noteWrite: async (_id: string, text: string) => {
      written.push(text);
      return { id: "n", path: "n.md", title: "N" };
    },
  },
}));

const { getBuffer, openNote, saveBuffer, setTextHost, vaultChanged, edited } = await import("./buffers");

let text: string | undefined;
setTextHost({
  text: () => text,
  replace: (_id, t) => void (text = t),
  forget: () => void (text = undefined),
  rename: () => {},
  hasFocus: () => false,
});

const settle = () => new Promise((r) => setTimeout(r, 0));
async function answerRead(body: string): Promise<void> {
  for (let i = 0; reads.length === 0 && i < 50; i++) await settle();
  reads.shift()!(body);
  await settle();
}

beforeEach(() => {
  reads.length = 0;
  written.length = 0;
});

test("a read of the file that a save overtook does not take the saved text back", async () => {
  const opened = openNote("n", { focus: false });
  await answerRead("old");
  await opened;
  text = "old and new";
  edited("n");
  // An outside event makes the buffer read its file; the answer is slow to come.
  vaultChanged({ inserted: [], updated: ["n.md"], deleted: [], renamed: [] });
  await settle();
  const stale = reads.shift()!;
  // Meanwhile the typing is saved.
  const saved = saveBuffer("n");
  await answerRead("old");
  expect(await saved).toBe(true);
  expect(written).toEqual(["old and new"]);
  // The slow answer holds the file as it was before the save.
  stale("old");
  for (let i = 0; i < 5; i++) await settle();
  if (reads.length > 0) await answerRead("old and new");
  expect(text).toBe("old and new");
  expect(getBuffer("n")?.base).toBe("old and new");
});
