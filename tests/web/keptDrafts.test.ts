// @vitest-environment happy-dom
// Which stored unreadable drafts belong to a project: roots and paths may both hold ":".
import { describe, expect, it, vi } from "vitest";
import { heldDrafts, keptDraftFile, keptDraftName, keptDraftsOf, keptDraftsOffer, type KeptDraft } from "../../web/src/main/keptDrafts";
import { documentText } from "../../web/src/main/exportBuilders";
import { fromRTF } from "../../web/src/rtf/rtfConverter";
import { draftWords } from "../../web/src/main/draftWords";
import { changesKey, draftKey } from "../../web/src/main/recoveryDraft";
import {
  keepUnreadableReferenceDraft,
  missingReferenceDrafts,
  referenceDraftKey,
} from "../../web/src/references/referenceDraft";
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
      [{ kind: "reference", id: "Moving/plan-moved.txt", changes: false, missing: true }, "plan-moved-recovered"],
    ] as const;
    for (const [draft, name] of cases) expect(keptDraftName({ key: "k", ...draft }, title)).toBe(name);
  });
});

const text = (value: string, marks?: unknown[]) => ({ type: "text", text: value, ...(marks ? { marks } : {}) });
const para = (...content: unknown[]) => ({ type: "paragraph", content });
const doc = (...content: unknown[]) => ({ type: "doc", content });
const tag = (id: string, remark: string) => ({ type: "writingTag", attrs: { id, remark } });

describe("the words of a kept draft", () => {
  const chapterDraft = JSON.stringify({
    data: {
      version: 1,
      id: "c1",
      title: "Storm",
      updated: "2030-01-01T00:00:00.000Z",
      content: doc(
        { type: "heading", attrs: { level: 2 }, content: [text("At sea")] },
        para(text("The "), text("first", [{ type: "bold" }]), text(" wave."), { type: "hardBreak" }, text("Then \"quiet\".")),
        para(text("Calm"), tag("t1", 'Check the "tide" table'), text("ness"), tag("t2", ""), tag("t3", "too quiet?"), text(" returns.")),
        { type: "bulletList", content: [{ type: "listItem", content: [para(text("A listed line."), tag("t4", "no"))] }] },
      ),
    },
    revision: "r1",
  });
  const storm =
    'Storm\n\nAt sea\n\nThe first wave.\nThen "quiet".\n\n' +
    'Calm [Writing tag: Check the "tide" table] ness [Writing tag: too quiet?] returns.\n\nA listed line. [Writing tag: no]';

  it.each([
    ["a whole chapter draft (kept for naming another chapter)", chapterDraft, storm],
    [
      "a chapter draft cut off inside its last word",
      chapterDraft.slice(0, chapterDraft.indexOf("listed") + 3),
      'Storm\n\nAt sea\n\nThe first wave.\nThen "quiet".\n\nCalm [Writing tag: Check the "tide" table] ness [Writing tag: too quiet?] returns.\n\nA lis',
    ],
    [
      "a chapter draft cut off inside a remark",
      chapterDraft.slice(0, chapterDraft.indexOf("tide") + 3),
      'Storm\n\nAt sea\n\nThe first wave.\nThen "quiet".\n\nCalm [Writing tag: Check the "tid]',
    ],
    ["a chapter draft cut off inside an escape", '{"data":{"title":"Caf\\u00e9","content":{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Caf\\u00', "Café\n\nCaf"],
    [
      "a long chapter's changes, with runs of the draft's paragraphs",
      JSON.stringify({ base: "9:00", data: { id: "c1", title: "Long" }, blocks: [[0, 40], para(text("The newest"), tag("t", "why?"), text(" words.")), [41, 42]] }),
      "Long\n\n[Unchanged: paragraphs 1 to 40 of the draft]\n\nThe newest [Writing tag: why?] words.\n\n[Unchanged: paragraph 42 of the draft]",
    ],
    [
      "a long reference's changes, with runs of its file's paragraphs",
      JSON.stringify({ revision: "r7", tags: [], base: "43:9000", blocks: [[0, 3], para(text("Typed here.")), [4, 43]] }),
      "[Unchanged: paragraphs 1 to 3 of the file]\n\nTyped here.\n\n[Unchanged: paragraphs 5 to 43 of the file]",
    ],
    ["changes cut off", '{"base":"9:00","data":{"title":"Long"},"blocks":[[0,40],{"type":"paragraph","content":[{"type":"text","text":"The newest wor', "Long\n\nThe newest wor"],
    ["a plain reference draft cut off", '{"text": "Line one\\nLine tw', "Line one\nLine tw"],
    [
      "a plain reference draft with tags at their offsets, one past the end",
      JSON.stringify({ text: "Line one\nLine two", tags: [{ kind: "plain", id: "b", remark: "last", offset: 99 }, { kind: "plain", id: "a", remark: "first", offset: 4 }, { kind: "plain", id: "c", remark: "", offset: 0 }], revision: "r" }),
      "Line [Writing tag: first] one\nLine two [Writing tag: last]",
    ],
    ["a plain reference draft with a text of the wrong kind", '{"text": 12, "revision": "x"}', '{"text": 12, "revision": "x"}'],
    ["text that is no draft at all", "words without any shape", "words without any shape"],
    [
      "a chapter draft of another version, with a block type this one does not know",
      JSON.stringify({ data: { id: "c1", title: "Later", content: doc(para(text("Known.")), { type: "marginNote", content: [text("Words of another version.")] }) }, revision: null }),
      "Later\n\nKnown.\n\nWords of another version.",
    ],
  ])("%s", (_name, raw, words) => {
    expect(draftWords(raw)).toBe(words);
  });

  const kept = (draft: Partial<KeptDraft>): KeptDraft => ({ key: "k", kind: "chapter", id: "c1", changes: false, ...draft });
  const title = (id: string) => (id === "c1" ? "Storm" : null);

  it("is exported as text, and a rich reference's readable draft as RTF", async () => {
    expect(await keptDraftFile(kept({}), chapterDraft, title)).toEqual({ name: "Storm-unreadable-draft", extension: "txt", content: storm });
    const plain = JSON.stringify({ text: "On disk\nDraft words\n", tags: [], revision: "r" });
    expect(await keptDraftFile(kept({ kind: "reference", id: "Moving/plan.txt", missing: true }), plain, title)).toEqual({
      name: "plan-recovered",
      extension: "txt",
      content: "On disk\nDraft words\n",
    });
    const rich = JSON.stringify({ text: doc(para(text("Dear "), text("friend", [{ type: "italic" }]), tag("t", "Who?"))), tags: [], revision: "r" });
    const letter = await keptDraftFile(kept({ kind: "reference", id: "World/letter.rtf", missing: true }), rich, title);
    expect(letter).toMatchObject({ name: "letter-recovered", extension: "rtf" });
    expect(letter.content).toMatch(/^\{\\rtf1/);
    expect(letter.content).toContain("Dear ");
    expect(letter.content).toMatch(/\\i\b[^}]*friend/);
    expect(letter.content).toContain(" [Writing tag: Who?]");
  });
});

describe("a rich reference's draft of another version", () => {
  it("is exported as RTF whose visible text holds every word, as another program reads it", async () => {
    const later = JSON.stringify({
      text: doc(
        para(text("Known.")),
        { type: "marginNote", content: [text("Words of another version.", [{ type: "sparkle" }])] },
        { type: "callout", attrs: { tone: "warm" }, content: [para(text("Inside a callout."))] },
        para(text("Dear "), { type: "mention", attrs: { id: "ann" }, content: [text("Ann")] }, text(", hello.")),
        { type: "bulletList", content: [{ type: "listItem", content: [{ type: "checkLine", content: [text("A checked line.")] }] }] },
      ),
      tags: [],
      revision: "r",
    });
    const file = await keptDraftFile({ key: "k", kind: "reference", id: "World/letter.rtf", changes: false }, later, () => null);
    expect(file.extension).toBe("rtf");
    // Other programs skip the private group: the words must stand outside it.
    const visible = file.content.replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
    expect(visible).not.toContain("quenfalldata");
    expect(documentText(await fromRTF(visible)).split("\n\n")).toEqual([
      "Known.",
      "Words of another version.",
      "Inside a callout.",
      "Dear Ann, hello.",
      "\u2022\tA checked line.",
    ]);
  });
});

describe("discarding the draft a window that went left", () => {
  const ROOT = "/p";
  const card = (discardOpen: (draft: KeptDraft) => Promise<void>) => {
    document.body.replaceChildren();
    const storage = new MemoryStorage();
    const key = draftKey(ROOT, "beta");
    storage.setItem(key, "{the draft}");
    storage.setItem(changesKey(ROOT, "beta"), "{its changes}");
    const notices: Array<[string, boolean]> = [];
    const forgotten: string[] = [];
    const offer = keptDraftsOffer({
      storage,
      held: heldDrafts(),
      root: () => ROOT,
      chapterTitle: () => "Beta",
      exportFile: async () => null,
      notice: (text, isError = false) => notices.push([text, isError]),
      ended: () => (storage.getItem(key) === null ? [] : [{ key, kind: "chapter", id: "beta", changes: false, ended: true }]),
      forgetEnded: (draft) => forgotten.push(draft.id),
      discardOpen: vi.fn(discardOpen),
    });
    document.body.append(offer.element);
    offer.refresh();
    const discard = () => {
      const button = offer.element.querySelector<HTMLButtonElement>(".kept-draft-discard")!;
      button.click();
      button.click();
    };
    return { storage, key, notices, forgotten, offer, discard };
  };

  it("lets the window showing its document drop the same words first, then removes it", async () => {
    let storedWhenAsked: string | null = null;
    const { storage, key, forgotten, offer, discard } = card(async () => {
      storedWhenAsked = storage.getItem(key);
    });
    discard();
    await vi.waitFor(() => expect(offer.element.hidden).toBe(true));
    expect(storedWhenAsked).toBe("{the draft}");
    expect([storage.getItem(key), storage.getItem(changesKey(ROOT, "beta"))]).toEqual([null, null]);
    expect(forgotten).toEqual(["beta"]);
  });

  it("keeps the draft and says why when that window cannot drop the words", async () => {
    const { storage, key, notices, forgotten, offer, discard } = card(async () => {
      throw new Error("Wait for the current document operation to finish.");
    });
    discard();
    await vi.waitFor(() => expect(notices).toEqual([["Discard failed: Wait for the current document operation to finish.", true]]));
    expect(storage.getItem(key)).toBe("{the draft}");
    expect(forgotten).toEqual([]);
    expect(offer.element.hidden).toBe(false);
    expect(offer.element.querySelector<HTMLButtonElement>(".kept-draft-discard")!.disabled).toBe(false);
  });
});

describe("reference drafts whose file is gone", () => {
  it("are those of this project that the library does not list and that are not found", async () => {
    const storage = new MemoryStorage();
    const draft = (root: string, path: string) => storage.setItem(referenceDraftKey(root, path), "{}");
    draft("/p", "Notes/listed.txt");
    draft("/p", "Deep/unlisted but there.txt");
    draft("/p", "Moving/plan.txt");
    draft("/p", "Notes/10:30 call.txt");
    draft("/p:x", "Moving/other.txt");
    draft("/q", "Moving/plan.txt");
    storage.setItem(draftKey("/p", "c1"), "{}");
    const asked: string[] = [];
    const exists = async (path: string) => {
      asked.push(path);
      return path.startsWith("Deep/");
    };
    expect(await missingReferenceDrafts(storage, "/p", new Set(["Notes/listed.txt"]), exists)).toEqual(["Moving/plan.txt"]);
    // Listed files are not looked for; a path holding ":" may be another project's ("/p:x").
    expect(asked).toEqual(["Deep/unlisted but there.txt", "Moving/plan.txt"]);
    expect(await missingReferenceDrafts(storage, "/p:x", new Set(), exists)).toEqual(["Moving/other.txt"]);
  });
});
