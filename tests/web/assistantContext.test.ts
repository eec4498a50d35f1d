// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { backgroundChapters, chooseFullText, splitText } from "../../web/src/assistant/contextBudget";
import {
  CONTEXT_KEY_PREFIX,
  CONTEXT_NOT_REMEMBERED,
  ContextSettingsStore,
  defaultContextSettings,
  parseContextSettings,
  type ContextSettings,
} from "../../web/src/assistant/contextSettings";
import { referenceText, TOO_LARGE, TOO_LONG } from "../../web/src/assistant/referenceText";
import {
  assistantRequestText,
  CHAPTER_CHANGED_DURING,
  EMPTY_CHAPTER_SUMMARY,
  INVALID_SUMMARY,
  PASSAGE_OVER_BUDGET,
  prepareContext,
  PROJECT_CHANGED,
  REQUEST_LIMIT,
  SUMMARIES_SAVED,
  SUMMARY_INSTRUCTION,
  UNREADABLE_CHAPTERS,
  type ContextEntry,
  type DocumentPart,
  type PrepareArgs,
} from "../../web/src/assistant/storyContext";
import type { PassageSnapshot, Story } from "../../web/src/assistant/types";
import { UNKEEPABLE_RTF, toRTF } from "../../web/src/rtf/rtfConverter";
import { MemoryStorage } from "./memoryStorage";

// Node resolves mammoth's Node build, which takes `buffer` where the pages' build takes `arrayBuffer`.
vi.mock("../../web/node_modules/mammoth/lib/index.js", async (original) => {
  type Extract = (input: { buffer?: Buffer; arrayBuffer?: ArrayBuffer }) => Promise<{ value: string }>;
  const real = ((await original()) as { default: { extractRawText: Extract } }).default;
  const extractRawText: Extract = (input) => real.extractRawText({ buffer: Buffer.from(input.arrayBuffer!) });
  return { default: { ...real, extractRawText } };
});

const chapters = ["A", "B", "C", "D", "E"].map((title, i) => ({ id: `c${i}`, title, updated: "" }));
const settings = (over: Partial<ContextSettings> = {}): ContextSettings => ({ ...defaultContextSettings(), ...over });
const ids = (list: Array<{ id: string }>) => list.map((c) => c.id);

describe("backgroundChapters", () => {
  it.each<[string, string | null, Partial<ContextSettings>, string[]]>([
    ["earlier", "c2", {}, ["c0", "c1"]],
    ["earlier with a reference open", null, {}, []],
    ["earlier with an unknown open chapter", "gone", {}, []],
    ["all", "c2", { mode: "all" }, ["c0", "c1", "c3", "c4"]],
    ["all with a reference open", null, { mode: "all" }, ["c0", "c1", "c2", "c3", "c4"]],
    ["custom, ignoring stale ids and the open chapter", "c2", { mode: "custom", chapters: ["c4", "gone", "c2", "c0"] }, ["c0", "c4"]],
    ["current", "c2", { mode: "current" }, []],
  ])("%s", (_name, open, over, expected) => {
    expect(ids(backgroundChapters(chapters, open, settings(over)))).toEqual(expected);
  });
});

describe("chooseFullText", () => {
  const kinds = (list: Array<{ id: string; kind: string }>) => list.map((c) => `${c.id}:${c.kind}`);
  it("takes the nearest earlier chapters first, then later ones, skipping what does not fit", () => {
    const lengths: Record<string, number> = { c0: 10, c1: 500, c3: 20, c4: 30 };
    const chosen = chooseFullText(chapters, "c2", settings({ mode: "all" }), (id) => lengths[id]!, 100);
    // c1 is nearest but too long; c0 then c3 fit; the limit of 3 admits c4 as well.
    expect(kinds(chosen)).toEqual(["c0:full", "c1:summary", "c3:full", "c4:full"]);
  });
  it("walks from the last chapter backwards when the open document is not a chapter, within the limit", () => {
    const chosen = chooseFullText(chapters, null, settings({ mode: "all", fullTextLimit: 2 }), () => 1);
    expect(kinds(chosen)).toEqual(["c0:summary", "c1:summary", "c2:summary", "c3:full", "c4:full"]);
  });
  it("gives a negative budget no full text except for chapters without text; limit 0 gives none", () => {
    const lengths: Record<string, number> = { c0: 0, c1: 5 };
    expect(kinds(chooseFullText(chapters, "c2", settings(), (id) => lengths[id]!, -50))).toEqual(["c0:full", "c1:summary"]);
    expect(kinds(chooseFullText(chapters, "c2", settings({ fullTextLimit: 0 }), () => 0))).toEqual(["c0:summary", "c1:summary"]);
  });
});

describe("splitText", () => {
  it.each<[string, string, number, number[]]>([
    ["70,000 characters without blank lines", "x".repeat(70_000), 32_000, [32_000, 32_000, 6_000]],
    ["a blank line in the second half", "a".repeat(20) + "\n\n" + "b".repeat(20), 30, [20, 22]],
    ["a blank line in the first half is not used", "a".repeat(5) + "\n\n" + "b".repeat(40), 30, [30, 17]],
    ["a surrogate pair at the cut", "a".repeat(9) + "\u{1F600}" + "b", 10, [9, 3]],
    ["a size smaller than one pair", "\u{1F600}\u{1F600}", 1, [2, 2]],
    ["short text", "short", 32_000, [5]],
    ["empty text", "", 32_000, []],
  ])("%s", (_name, text, size, lengths) => {
    const pieces = splitText(text, size);
    expect(pieces.map((p) => p.length)).toEqual(lengths);
    expect(pieces.join("")).toBe(text);
  });
});

describe("context settings", () => {
  it.each<[string, string | null, ContextSettings]>([
    ["nothing stored", null, defaultContextSettings()],
    ["unreadable JSON", "{", defaultContextSettings()],
    ["a list", "[1]", defaultContextSettings()],
    [
      "a bad mode and a limit of 250, with lists kept and non-text dropped",
      JSON.stringify({ mode: "later", fullTextLimit: 250, chapters: ["c1", 2, null], references: ["Notes/a.md", {}] }),
      { mode: "earlier", fullTextLimit: 3, chapters: ["c1"], references: ["Notes/a.md"] },
    ],
    ["a fractional limit", JSON.stringify({ mode: "all", fullTextLimit: 2.5 }), { ...defaultContextSettings(), mode: "all" }],
    ["good values", JSON.stringify({ mode: "custom", fullTextLimit: 0, chapters: [], references: [] }), settings({ mode: "custom", fullTextLimit: 0 })],
  ])("reads %s", (_name, stored, expected) => {
    expect(parseContextSettings(stored)).toEqual(expected);
  });

  it("keeps settings per project, writes them compactly, and stays in force when storage refuses", () => {
    const storage = new MemoryStorage();
    const notices: string[] = [];
    const store = new ContextSettingsStore(storage, (text) => notices.push(text));
    store.set("/a", settings({ mode: "all", references: ["R/x.txt"] }));
    expect(storage.getItem(`${CONTEXT_KEY_PREFIX}/a`)).toBe('{"mode":"all","fullTextLimit":3,"chapters":[],"references":["R/x.txt"]}');
    expect(store.get("/b")).toEqual(defaultContextSettings());
    storage.setItem = () => {
      throw new Error("full");
    };
    store.set("/a", settings({ mode: "current" }));
    expect(notices).toEqual([CONTEXT_NOT_REMEMBERED]);
    expect(store.get("/a").mode).toBe("current");
  });
});

const fixture = (path: string): Uint8Array => new Uint8Array(readFileSync(`${__dirname}/../fixtures/${path}`));
const bytesOf = (text: string): Uint8Array => new TextEncoder().encode(text);

describe("referenceText", () => {
  const read = (path: string, bytes: Uint8Array) =>
    referenceText(<T,>(command: string) => {
      expect(command).toBe("read_reference");
      return Promise.resolve(bytes as T);
    }, path);

  // Word and RTF readers load on first use, which takes seconds on a loaded machine.
  it("reads each kind as plain text", { timeout: 30_000 }, async () => {
    const word = await read("Notes/chapter.docx", fixture("foreign/chapter.docx"));
    expect(word.text).toContain("Rain fell on Émile and his café");
    const page = '<html><head><title>T</title></head><body><h1>Head</h1><img src="x" onerror="window.__pwned = 1"><p>Last line</p></body></html>';
    const html = await read("Web/page.html", bytesOf(page));
    expect(html.text).toBe("HeadLast line");
    expect((window as unknown as { __pwned?: string }).__pwned).toBeUndefined();
    const rtf = await read(
      "Notes/own.rtf",
      bytesOf(
        await toRTF({
          type: "doc",
          content: [
            { type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "Title" }] },
            {
              type: "paragraph",
              content: [
                { type: "text", text: "One" },
                { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "hidden" } },
                { type: "hardBreak" },
                { type: "text", text: "two" },
              ],
            },
          ],
        }),
      ),
    );
    expect(rtf).toEqual({ name: "Notes/own.rtf", text: "Title\nOnetwo\n" });
    expect((await read("Notes/a.md", bytesOf("# Hi\n"))).text).toBe("# Hi\n");
  });

  it("refuses an RTF picture, an oversized Word archive and the size limits", async () => {
    await expect(read("Notes/picture.rtf", fixture("foreign/picture.rtf"))).rejects.toThrow(UNKEEPABLE_RTF);
    const bomb = fixture("foreign/chapter.docx").slice();
    const view = new DataView(bomb.buffer);
    const central = bomb.findIndex((_, i) => view.getUint32(i, true) === 0x02014b50);
    view.setUint32(central + 24, 0x7fff_0000, true);
    await expect(read("Notes/bomb.docx", bomb)).rejects.toThrow("expands to more than");
    await expect(read("Notes/big.txt", new Uint8Array(2_000_001))).rejects.toThrow(TOO_LARGE + "Notes/big.txt");
    await expect(read("Notes/long.txt", bytesOf("x".repeat(200_001)))).rejects.toThrow(TOO_LONG + "Notes/long.txt");
    expect((await read("Notes/edge.txt", bytesOf("x".repeat(200_000)))).text).toHaveLength(200_000);
  });
});

// A stand-in for the core's assistant and chapter commands that records what it was asked.
function fakeCore(entries: ContextEntry[], options: { summary?: (label: string) => unknown; changeAfterFirst?: string } = {}) {
  const calls: Array<{ command: string; args: Record<string, any> }> = [];
  let contextCalls = 0;
  const invoke = <T,>(command: string, args: Record<string, any> = {}): Promise<T> => {
    calls.push({ command, args });
    if (command === "chapter_context") {
      contextCalls += 1;
      const answer = args.ids.map((id: string) => {
        const entry = entries.find((e) => e.id === id)!;
        const changed = contextCalls > 1 && id === options.changeAfterFirst;
        return { ...entry, summary: entry.summary, fingerprint: changed ? "changed" : entry.fingerprint };
      });
      return Promise.resolve(answer as T);
    }
    if (command === "codex_ask") {
      const request = JSON.parse(args.text);
      const label = request.document.title as string;
      const reply = options.summary ? options.summary(label) : { reply: `Summary of ${label}`, edits: [] };
      return Promise.resolve({ response: reply, threadId: "t" } as T);
    }
    if (command === "save_chapter_summary") {
      const entry = entries.find((e) => e.id === args.id)!;
      entry.summary = { text: args.text };
      return Promise.resolve(null as T);
    }
    if (command === "read_reference") return Promise.resolve(bytesOf(`text of ${args.path}`) as T);
    return Promise.reject(new Error(`unexpected ${command}`));
  };
  return { invoke, calls, turns: () => calls.filter((c) => c.command === "codex_ask") };
}

function setup(entries: ContextEntry[], over: Partial<ContextSettings>, core = fakeCore(entries)) {
  const story: Story = {
    root: "/p",
    chapters: entries.map((e) => ({ id: e.id, title: `Listed ${e.title}`, updated: "" })).concat({ id: "open", title: "Open", updated: "" }),
    chapterId: "open",
    references: [
      { name: "a", path: "Notes/a.txt", category: "Notes" },
      { name: "pic", path: "Pictures/p.png", category: "Pictures" },
    ],
  };
  const store = new ContextSettingsStore(new MemoryStorage(), () => {});
  store.set("/p", settings(over));
  const statuses: string[] = [];
  const cache = new Map<string, ContextEntry[]>();
  const deps = { invoke: core.invoke, getStory: () => story, settings: store, entryCache: cache, refreshButton: () => {} };
  const snapshot = { root: "/p" } as PassageSnapshot;
  const args = (over2: Partial<PrepareArgs> = {}): PrepareArgs => ({
    snapshot,
    modelSettings: { model: "m1", effort: "low" },
    request: { requestId: "r1" },
    ensureCurrent: () => {},
    status: (text) => statuses.push(text),
    baseSize: 100,
    ...over2,
  });
  return { core, deps, args, statuses, cache, story };
}
const entry = (id: string, text: string, summary: string | null = null): ContextEntry => ({
  fingerprint: `f-${id}`,
  id,
  summary: summary === null ? null : { text: summary },
  text,
  title: `Title ${id}`,
});

describe("prepareContext", () => {
  it("summarises a long chapter in parts and joins them, saves an empty chapter's summary without a turn, and reuses summaries next time", async () => {
    const entries = [entry("long", "x".repeat(70_000)), entry("empty", "  \n"), entry("short", "A brief chapter.")];
    const { core, deps, args, statuses, cache } = setup(entries, { mode: "all", fullTextLimit: 1, references: ["Notes/a.txt", "Pictures/p.png"] });
    const prepared = await prepareContext(deps, args());
    const labels = core.turns().map((t) => JSON.parse(t.args.text).document.title);
    // The nearest earlier chapter fits and goes at full text; the others need summaries.
    expect(labels).toEqual(["Listed Title long · part 1", "Listed Title long · part 2", "Listed Title long · part 3", "Listed Title long"]);
    const first = JSON.parse(core.turns()[0]!.args.text);
    expect(first).toEqual({
      instruction: SUMMARY_INSTRUCTION,
      document: { title: "Listed Title long · part 1", scope: "summary", blocks: [] },
      references: [{ name: "Listed Title long · part 1", text: "x".repeat(32_000) }],
    });
    expect(core.turns()[0]!.args).toMatchObject({ requestId: "r1", threadId: null, model: "m1", effort: "low" });
    expect("persistent" in core.turns()[0]!.args).toBe(false);
    expect(core.calls.filter((c) => c.command === "save_chapter_summary").map((c) => [c.args.id, c.args.text, c.args.fingerprint])).toEqual([
      ["long", "Summary of Listed Title long", "f-long"],
      ["empty", EMPTY_CHAPTER_SUMMARY, "f-empty"],
    ]);
    expect(prepared.storyContext).toEqual([
      { chapterId: "long", title: "Title long", format: "summary", text: "Summary of Listed Title long" },
      { chapterId: "empty", title: "Title empty", format: "summary", text: EMPTY_CHAPTER_SUMMARY },
      { chapterId: "short", title: "Title short", format: "full-text", text: "A brief chapter." },
    ]);
    expect(prepared.references).toEqual([{ name: "Notes/a.txt", text: "text of Notes/a.txt" }]);
    expect(prepared.description).toBe("1 full-text chapters, 2 summaries · 1 references");
    expect(statuses.at(-1)).toBe(SUMMARIES_SAVED);
    expect(cache.get("/p")!.find((e) => e.id === "long")!.summary).toEqual({ text: "Summary of Listed Title long" });

    const before = core.turns().length;
    statuses.length = 0;
    await prepareContext(deps, args());
    expect(core.turns().length).toBe(before);
    expect(statuses).not.toContain(SUMMARIES_SAVED);
  });

  it("makes and saves every missing summary even when the request then exceeds the budget", async () => {
    // Three chapters at full-text limit 0: each needs a summary of 12,000 characters.
    const entries = ["a", "b", "c"].map((id) => entry(id, `chapter ${id}`));
    const core = fakeCore(entries, { summary: () => ({ reply: "s".repeat(12_000), edits: [] }) });
    const { deps, args, cache } = setup(entries, { mode: "all", fullTextLimit: 0 }, core);
    const part = { instruction: "i".repeat(149_950), document: { title: "T", scope: "document", blocks: [] } };
    const prepared = await prepareContext(deps, args({ baseSize: JSON.stringify(part).length }));
    expect(core.turns()).toHaveLength(3);
    expect(core.calls.filter((c) => c.command === "save_chapter_summary").map((c) => c.args.id)).toEqual(["a", "b", "c"]);
    expect(cache.get("/p")!.map((e) => (e.summary as { text: string }).text.length)).toEqual([12_000, 12_000, 12_000]);
    // The chat bar refuses this request by its length; the summaries stay for the next one.
    expect(assistantRequestText(part as DocumentPart, prepared.references, prepared.storyContext).length).toBeGreaterThan(REQUEST_LIMIT);
  });

  it.each<[string, (e: ContextEntry[]) => ReturnType<typeof fakeCore>, Partial<PrepareArgs>, string]>([
    ["a summary with edits", (e) => fakeCore(e, { summary: () => ({ reply: "ok", edits: [{ blockId: "b0", text: "x" }] }) }), {}, INVALID_SUMMARY],
    ["a blank summary", (e) => fakeCore(e, { summary: () => ({ reply: "  ", edits: [] }) }), {}, INVALID_SUMMARY],
    ["an over-long summary", (e) => fakeCore(e, { summary: () => ({ reply: "s".repeat(12_001) }) }), {}, INVALID_SUMMARY],
    ["a chapter saved meanwhile", (e) => fakeCore(e, { changeAfterFirst: "a" }), {}, CHAPTER_CHANGED_DURING],
    ["a passage over the budget", (e) => fakeCore(e), { baseSize: 160_001 }, PASSAGE_OVER_BUDGET],
    ["another project", (e) => fakeCore(e), { snapshot: { root: "/other" } as PassageSnapshot }, PROJECT_CHANGED],
  ])("fails on %s", async (_name, makeCore, over, message) => {
    const entries = [entry("a", "Some text.")];
    const { deps, args } = setup(entries, { mode: "all", fullTextLimit: 0 }, makeCore(entries));
    await expect(prepareContext(deps, args(over))).rejects.toThrow(message);
  });

  it("fails when the core leaves out a chapter, and ends at the check between steps", async () => {
    const entries = [entry("a", "Some text.")];
    const { deps, args } = setup(entries, { mode: "all" });
    deps.invoke = (<T,>(command: string) => Promise.resolve((command === "chapter_context" ? [] : null) as T)) as typeof deps.invoke;
    await expect(prepareContext(deps, args())).rejects.toThrow(UNREADABLE_CHAPTERS);
    const stopped = setup(entries, { mode: "all", fullTextLimit: 0 });
    let checks = 0;
    const stop = () => {
      if (++checks > 2) throw new Error("Request stopped.");
    };
    await expect(prepareContext(stopped.deps, stopped.args({ ensureCurrent: stop }))).rejects.toThrow("Request stopped.");
    expect(stopped.core.turns()).toHaveLength(0);
  });
});
