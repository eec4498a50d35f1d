// Which stored unreadable drafts belong to a project: roots and paths may both hold ":".
import { describe, expect, it } from "vitest";
import { heldDrafts, keptDraftName, keptDraftsOf } from "../../web/src/main/keptDrafts";
import { changesKey, draftKey } from "../../web/src/main/recoveryDraft";
import { keepUnreadableReferenceDraft, referenceDraftKey } from "../../web/src/references/referenceDraft";
import { MemoryStorage } from "./memoryStorage";

describe("kept drafts", () => {
  it("belong to the project whose root their key names exactly", () => {
    const storage = new MemoryStorage();
    const held = heldDrafts();
    const kept = (root: string, rest: string) => storage.setItem(`marbe-lune-unreadable-recovery:${root}:${rest}`, "raw");
    kept("/p", "c1:1700000000000");
    kept("/p", "c1:1700000000001:changes");
    kept("/p:x", "c2:1700000000002");
    kept("/p:x", "c3:1700000000003:changes");
    for (const [root, path] of [["/p", "Notes/a:b.txt"], ["/p:Notes", "a.txt"]] as const) {
      storage.setItem(referenceDraftKey(root, path), "{broken");
      expect(keepUnreadableReferenceDraft(storage, root, path)).toBe(true);
      expect(storage.getItem(referenceDraftKey(root, path))).toBeNull();
    }
    held.hold(draftKey("/p", "c4"));
    held.hold(changesKey("/p", "c5"));
    held.hold(referenceDraftKey("/p", "Notes/held.md"));
    held.hold(draftKey("/p:x", "c6"));

    const of = (root: string) => keptDraftsOf(storage, root, held).map(({ kind, id, changes }) => [kind, id, changes]);
    expect(of("/p")).toEqual([
      ["chapter", "c1", false],
      ["chapter", "c1", true],
      ["reference", "Notes/a:b.txt", false],
      ["chapter", "c4", false],
      ["chapter", "c5", true],
      ["reference", "Notes/held.md", false],
    ]);
    expect(of("/p:x")).toEqual([
      ["chapter", "c2", false],
      ["chapter", "c3", true],
      ["chapter", "c6", false],
    ]);
    expect(of("/p:Notes")).toEqual([["reference", "a.txt", false]]);
    for (const draft of keptDraftsOf(storage, "/p", held)) expect(storage.getItem(draft.key) ?? "held").not.toBeNull();
  });

  it("are exported under a name that says what they are", () => {
    const title = (id: string) => (id === "c1" ? "Storm / Calm" : null);
    const cases = [
      [{ kind: "chapter", id: "c1", changes: false }, "Storm - Calm-unreadable-draft"],
      [{ kind: "chapter", id: "c9", changes: true }, "Chapter-unreadable-edits"],
      [{ kind: "reference", id: "Notes/plan.v2.md", changes: false }, "plan.v2-unreadable-draft"],
    ] as const;
    for (const [draft, name] of cases) expect(keptDraftName({ key: "k", ...draft }, title)).toBe(name);
  });
});
