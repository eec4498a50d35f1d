import { describe, expect, it } from "vitest";
import {
  CHANGES_PREFIX,
  REBASE_SHARE,
  WHOLE_DRAFT_CHARS,
  blockDrafts,
  changedBlocks,
  changesKey,
  draftKey,
  draftStamp,
  findOrphanDrafts,
  joinBlocks,
  readDraft,
  type DraftBlock,
  type DraftHead,
} from "../../web/src/main/recoveryDraft";
import { MemoryStorage } from "./memoryStorage";

const ROOT = "/home/w/Novel";
const ID = "c1";

// Blocks as the editor keeps them: an unchanged block is the same object from edit to edit.
const block = (text: string): DraftBlock => {
  const json = { type: "paragraph", content: [{ type: "text", text }] };
  return { toJSON: () => json };
};
const longChapter = (count: number) =>
  Array.from({ length: count }, (_, i) => block(`Paragraph ${i} of the long chapter, where the tide keeps turning.`));

const head = (title = "Long"): DraftHead => ({ version: 1, id: ID, title, updated: "2030-01-01T00:00:00.000Z" });

/** A storage that logs every write and removal, in order. */
class LoggedStorage extends MemoryStorage {
  log: Array<[string, string, number]> = [];
  refuse: (key: string) => boolean = () => false;
  override setItem(key: string, value: string): void {
    if (this.refuse(key)) throw new DOMException("full", "QuotaExceededError");
    this.log.push(["set", key, value.length]);
    super.setItem(key, value);
  }
  override removeItem(key: string): void {
    this.log.push(["remove", key, 0]);
    super.removeItem(key);
  }
}

const contentOf = (blocks: readonly DraftBlock[]) =>
  blocks.length > 0 ? { type: "doc", content: blocks.map((b) => b.toJSON()) } : { type: "doc" };

const recovered = (storage: Storage) => {
  const lookup = readDraft(storage, ROOT, ID, () => true);
  if (lookup.kind !== "draft") throw new Error(`no draft: ${lookup.kind}`);
  return lookup;
};

// A long chapter written whole once, then edited; answers what the next write did.
const afterEdit = (edit: (blocks: DraftBlock[]) => void, title = "Long") => {
  const storage = new LoggedStorage();
  const drafts = blockDrafts(storage);
  const blocks = longChapter(2_000);
  expect(drafts.write(ROOT, head(), blocks, "r1")).toBe(true);
  const base = storage.getItem(draftKey(ROOT, ID))!;
  expect(base.length).toBeGreaterThan(WHOLE_DRAFT_CHARS);
  storage.log = [];
  const edited = [...blocks];
  edit(edited);
  expect(drafts.write(ROOT, head(title), edited, "r1")).toBe(true);
  return { storage, drafts, base, edited };
};

describe("drafts of a long chapter", () => {
  it.each<[string, (blocks: DraftBlock[]) => void]>([
    ["one paragraph changed", (b) => (b[500] = block("Changed in the middle."))],
    ["a paragraph split in two", (b) => b.splice(700, 1, block("First half"), block("second half."))],
    ["paragraphs removed", (b) => b.splice(100, 50)],
    ["two paragraphs far apart changed", (b) => ((b[3] = block("Near the start.")), (b[1_990] = block("Near the end.")))],
    ["paragraphs moved", (b) => b.push(...b.splice(10, 5))],
    ["a paragraph added at the end", (b) => b.push(block("The last word."))],
    ["everything deleted", (b) => b.splice(0)],
  ])("store only the change (%s) in one write, and read back whole", (_name, edit) => {
    const { storage, base, edited } = afterEdit(edit, "Long, retitled");
    expect(storage.log.map(([op, key]) => [op, key])).toEqual([["set", changesKey(ROOT, ID)]]);
    expect(storage.log[0]![2]).toBeLessThan(1_000);
    expect(storage.getItem(draftKey(ROOT, ID))).toBe(base);
    const { draft, changesUnreadable } = recovered(storage);
    expect(changesUnreadable).toBeUndefined();
    expect(draft).toEqual({ data: { ...head("Long, retitled"), content: contentOf(edited) }, revision: "r1" });
  });

  it("fold the changes into a new whole draft once they pass a quarter of it, written before the changes go", () => {
    const { storage, drafts, edited } = afterEdit((b) => (b[0] = block("One change.")));
    storage.log = [];
    // Rewriting a third of the chapter passes the share.
    const share = Math.ceil((edited.length * REBASE_SHARE * 4) / 3);
    for (let i = 0; i < share; i += 1) edited[i] = block(`Rewritten paragraph ${i}, longer than it was before the storm.`);
    expect(drafts.write(ROOT, head(), edited, "r1")).toBe(true);
    expect(storage.log.map(([op, key]) => [op, key])).toEqual([
      ["set", draftKey(ROOT, ID)],
      ["remove", changesKey(ROOT, ID)],
    ]);
    expect(JSON.parse(storage.getItem(draftKey(ROOT, ID))!)).toEqual({ data: { ...head(), content: contentOf(edited) }, revision: "r1" });
    // Later edits are changes against the new whole draft.
    storage.log = [];
    edited[5] = block("After the fold.");
    drafts.write(ROOT, head(), edited, "r1");
    expect(storage.log.map(([op, key]) => [op, key])).toEqual([["set", changesKey(ROOT, ID)]]);
    expect(recovered(storage).draft.data.content).toEqual(contentOf(edited));
  });

  it("recover the newest whole draft when the program stops between its write and the removal of the changes", () => {
    const { storage, drafts, edited } = afterEdit((b) => (b[1_999] = block("Changed at the end.")));
    const stale = storage.getItem(changesKey(ROOT, ID))!;
    // The stop: the whole draft lands, the removal never runs.
    storage.removeItem = () => {};
    edited[1_999] = block("Changed again, then written whole after a save.");
    expect(drafts.writeWhole(ROOT, head(), edited, "r2")).toBe(true);
    expect(storage.getItem(changesKey(ROOT, ID))).toBe(stale);
    expect(recovered(storage).draft).toEqual({ data: { ...head(), content: contentOf(edited) }, revision: "r2" });
  });

  it("write whole again for another revision, another chapter or after being told to forget", () => {
    const { storage, drafts, edited } = afterEdit((b) => (b[1] = block("x")));
    const cases: Array<[string, () => boolean]> = [
      ["a new revision", () => drafts.write(ROOT, head(), edited, "r2")],
      ["after forget", () => (drafts.forget(), drafts.write(ROOT, head(), edited, "r2"))],
      ["another chapter", () => drafts.write(ROOT, { ...head(), id: "c2" }, edited, null)],
      ["back to the first", () => drafts.write(ROOT, head(), edited, "r2")],
    ];
    for (const [name, run] of cases) {
      storage.log = [];
      expect(run(), name).toBe(true);
      expect(storage.log[0]!.slice(0, 2), name).toEqual(["set", draftKey(ROOT, name === "another chapter" ? "c2" : ID)]);
    }
    expect(recovered(storage).draft).toEqual({ data: { ...head(), content: contentOf(edited) }, revision: "r2" });
    expect(storage.getItem(changesKey(ROOT, ID))).toBeNull();
  });

  it("write a short chapter whole on every write and never store changes for it", () => {
    const storage = new LoggedStorage();
    const drafts = blockDrafts(storage);
    const blocks = longChapter(20);
    for (let i = 0; i < 3; i += 1) {
      blocks[0] = block(`Edit ${i}`);
      drafts.write(ROOT, head(), blocks, null);
    }
    expect(storage.log.filter(([op]) => op === "set").map(([, key]) => key)).toEqual(Array(3).fill(draftKey(ROOT, ID)));
    expect(storage.getItem(changesKey(ROOT, ID))).toBeNull();
    expect(JSON.parse(storage.getItem(draftKey(ROOT, ID))!).data.content).toEqual(contentOf(blocks));
  });

  it("keep the last stored draft and changes when storage refuses the next changes", () => {
    const { storage, drafts, edited } = afterEdit((b) => (b[3] = block("Kept.")));
    const before = recovered(storage).draft;
    storage.refuse = (key) => key === changesKey(ROOT, ID);
    edited[4] = block("Refused.");
    expect(drafts.write(ROOT, head(), edited, "r1")).toBe(false);
    expect(recovered(storage).draft).toEqual(before);
  });

  it("remove the draft and its changes together, and the changes are never taken for a draft", () => {
    const { storage, drafts } = afterEdit((b) => (b[3] = block("x")));
    expect(findOrphanDrafts(storage, ROOT, new Set())).toEqual([ID]);
    storage.removeItem(draftKey(ROOT, ID));
    // Changes alone are no draft: nothing to offer, nothing to read.
    expect(findOrphanDrafts(storage, ROOT, new Set())).toEqual([]);
    expect(readDraft(storage, ROOT, ID, () => true)).toEqual({ kind: "none" });
    drafts.remove(ROOT, ID);
    expect(storage.length).toBe(0);
    expect(changesKey(ROOT, ID).startsWith(CHANGES_PREFIX)).toBe(true);
  });
});

describe("reading changes over a draft", () => {
  const seeded = (changes: (base: string) => string) => {
    const storage = new MemoryStorage();
    const data = { ...head(), content: contentOf(longChapter(3)) };
    const base = JSON.stringify({ data, revision: "r1" });
    storage.setItem(draftKey(ROOT, ID), base);
    storage.setItem(changesKey(ROOT, ID), changes(base));
    return { storage, data };
  };
  const changes = (stamp: string, blocks: unknown, data: unknown = head("Changed")) =>
    JSON.stringify({ base: stamp, data, blocks });

  it("applies runs of the draft's blocks and new blocks in their order", () => {
    const added = block("New").toJSON();
    const { storage, data } = seeded((base) => changes(draftStamp(base), [[2, 3], added, [0, 2]]));
    const stored = data.content.content!;
    expect(recovered(storage).draft.data).toEqual({ ...head("Changed"), content: { type: "doc", content: [stored[2], added, stored[0], stored[1]] } });
  });

  it("ignores changes made against another draft", () => {
    const { storage, data } = seeded((base) => changes(draftStamp(`${base} `), [[0, 1]]));
    expect(recovered(storage)).toEqual({ kind: "draft", draft: { data, revision: "r1" } });
  });

  it.each<[string, (stamp: string) => string]>([
    ["not JSON", () => "{\"base\":"],
    ["without a stamp", () => JSON.stringify({ data: head(), blocks: [] })],
    ["a run past the draft's end", (s) => changes(s, [[1, 4]])],
    ["an empty run", (s) => changes(s, [[1, 1]])],
    ["a run that is not whole numbers", (s) => changes(s, [[0.5, 2]])],
    ["a block that is not an object", (s) => changes(s, [[0, 1], 7])],
    ["blocks that are not a list", (s) => changes(s, { 0: [0, 1] })],
    ["another chapter's fields", (s) => changes(s, [[0, 3]], { ...head(), id: "c2" })],
    ["fields that are not a chapter's", (s) => changes(s, [[0, 3]], { ...head(), version: "1" })],
  ])("leaves the draft as it was when the changes are %s, flagged", (_name, make) => {
    const { storage, data } = seeded((base) => make(draftStamp(base)));
    expect(recovered(storage)).toEqual({ kind: "draft", draft: { data, revision: "r1" }, changesUnreadable: true });
  });

  it("names a draft's text by its length and content", () => {
    expect(draftStamp("abc")).toBe(draftStamp("abc"));
    expect(new Set(["abc", "abd", "abc ", "", "bac"].map(draftStamp)).size).toBe(5);
    expect(draftStamp("abc").startsWith("3:")).toBe(true);
  });
});

describe("the changes between a stored document and its edit", () => {
  const stored = longChapter(40);
  const shared = stored[7]!;
  // The same block object twice in the stored document, as a copy of a paragraph may be.
  const withTwin = [...stored.slice(0, 20), shared, ...stored.slice(21)];
  const fresh = (text: string) => block(text);
  it.each<[string, readonly DraftBlock[], (blocks: DraftBlock[]) => void, number]>([
    ["nothing changed", stored, () => {}, 0],
    ["the first block changed", stored, (b) => (b[0] = fresh("First.")), 1],
    ["the second block changed", stored, (b) => (b[1] = fresh("Second.")), 1],
    ["the last block changed", stored, (b) => (b[39] = fresh("Last.")), 1],
    ["a block added at the start", stored, (b) => b.unshift(fresh("Before all.")), 1],
    ["a block added at the end", stored, (b) => b.push(fresh("After all.")), 1],
    ["the last block moved to the start", stored, (b) => b.unshift(b.pop()!), 0],
    ["the first block moved to the end", stored, (b) => b.push(b.shift()!), 0],
    ["the document cut to its first half", stored, (b) => b.splice(20), 0],
    ["the document cut to its second half", stored, (b) => b.splice(0, 20), 0],
    ["every block replaced", stored, (b) => b.splice(0, 40, fresh("All new.")), 1],
    ["a block repeated in the middle", stored, (b) => b.splice(20, 0, b[19]!), 0],
    ["a block between twins changed", withTwin, (b) => (b[12] = fresh("Between.")), 1],
    ["a twin removed", withTwin, (b) => b.splice(20, 1), 0],
    ["everything deleted", stored, (b) => b.splice(0), 0],
  ])(
    "give back the edited document over the stored one (%s), with only new blocks as text",
    (_name, base, edit, newBlocks) => {
      const edited = [...base];
      edit(edited);
      const index = new Map(base.map((entry, at) => [entry, at]));
      const items = changedBlocks(base, index, edited)!;
      const parsed = JSON.parse(`[${items.join(",")}]`) as unknown[];
      expect(parsed.filter((item) => !Array.isArray(item))).toHaveLength(newBlocks);
      const joined = joinBlocks(base, parsed)!;
      expect(joined.map((entry) => ("toJSON" in entry ? (entry as DraftBlock).toJSON() : entry))).toEqual(edited.map((entry) => entry.toJSON()));
      // Runs are as long as they can be: no run ends where the next one begins.
      const runs = parsed.filter((item): item is [number, number] => Array.isArray(item));
      for (let at = 1; at < parsed.length; at += 1) {
        const [before, after] = [parsed[at - 1], parsed[at]];
        if (Array.isArray(before) && Array.isArray(after)) expect(after[0]).not.toBe(before[1]);
      }
      if (edited.length === base.length && edited.every((entry, at) => entry === base[at])) expect(runs).toEqual(base.length > 0 ? [[0, base.length]] : []);
    },
  );

  it("stop once the new blocks' text passes the limit", () => {
    const edited = stored.map((entry, at) => (at % 2 === 0 ? fresh(`Rewritten ${at}.`) : entry));
    const index = new Map(stored.map((entry, at) => [entry, at]));
    expect(changedBlocks(stored, index, edited, 100)).toBeNull();
    expect(changedBlocks(stored, index, edited)).not.toBeNull();
  });
});
