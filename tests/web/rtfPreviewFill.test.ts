// @vitest-environment happy-dom
// A long RTF reference's preview, read, sanitised and shown a piece at a time.
import { describe, expect, it, vi } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { dockedPanelMarkup } from "../../web/src/library/panelMarkup";
import { referenceLibrary, type LibraryHooks } from "../../web/src/library/referenceLibrary";
import { appendRtfPreview, byteCharacters, rtfPreviewBlock, rtfPreviewHtml, rtfPreviewPieces } from "../../web/src/library/rtf-preview";
import { NOT_RTF } from "../../web/src/rtf/foreign";
import { toRTF } from "../../web/src/rtf/rtfConverter";
import type { ProjectOverview } from "../../web/src/records";
import { stubHighlights, stubIntersectionObservers } from "./viewFakes";

// This DOM's sanitiser unwraps the first element of what it is given, where the engine's
// does not (the browser tests check the sanitiser itself). The library's fill is checked with
// a stand-in that parses as the engine would and marks everything that went through it.
const sanitised = vi.hoisted(() => ({ calls: 0 }));
vi.mock("../../web/src/sanitize", async (original) => ({
  ...(await original<typeof import("../../web/src/sanitize")>()),
  sanitizeRtfPreview: (html: string): DocumentFragment => {
    sanitised.calls += 1;
    const template = document.createElement("template");
    template.innerHTML = html;
    for (const element of template.content.querySelectorAll("*")) element.setAttribute("data-sanitised", "");
    return document.importNode(template.content, true);
  },
}));
const { sanitizeRtfPreview } = await import("../../web/src/sanitize");

function library(files: Record<string, Uint8Array | string>) {
  document.body.innerHTML = '<aside id="reference-panel"></aside>';
  const panel = document.getElementById("reference-panel")!;
  panel.insertAdjacentHTML("afterbegin", dockedPanelMarkup);
  const call = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    const body = files[String(args.path)];
    if (command !== "read_reference" || body === undefined) throw `unexpected ${command}`;
    return typeof body === "string" ? new TextEncoder().encode(body) : body;
  };
  const shown = referenceLibrary(panel, {
    call: call as LibraryHooks["call"],
    onEdit: () => Promise.resolve(),
    onChange: () => {},
    onTagSelect: () => {},
  });
  const paths = Object.keys(files);
  const overview: ProjectOverview = {
    root: "/p",
    chapters: [],
    references: paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, ""), category: "Notes" })),
    categories: ["Notes"],
    folders: ["Notes"],
    warnings: [],
  };
  shown.update(overview);
  return {
    panel,
    library: shown,
    preview: panel.querySelector<HTMLElement>("#preview")!,
    find: panel.querySelector<HTMLButtonElement>("#find-reference")!,
  };
}

const task = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

// Reading long files in this DOM takes a while, more so beside the other test files.
describe("long RTF previews, filled in piece by piece", { timeout: 20_000 }, () => {
  const folder = `${__dirname}/../fixtures/foreign`;
  const fixture = (name: string): Uint8Array => new Uint8Array(readFileSync(`${folder}/${name}`));
  const bytesOf = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));
  // LibreOffice's file with its body repeated: every paragraph starts afresh, as in the bench.
  const long = (repeats: number, tail = ""): Uint8Array => {
    const source = byteCharacters(fixture("layout.rtf"));
    const start = source.indexOf("\\pard\\plain", source.indexOf("ftnsep"));
    const end = source.lastIndexOf("}");
    return bytesOf(source.slice(0, start) + source.slice(start, end).repeat(repeats) + tail + source.slice(end));
  };
  const pieces = async (bytes: Uint8Array, size?: (index: number) => number) => {
    const found: Array<{ html: string; fresh: boolean }> = [];
    for await (const piece of rtfPreviewPieces(bytes, size)) found.push(piece);
    return found;
  };
  // The pieces as the library puts them together, each from its last fresh one on.
  const joined = (found: Array<{ html: string; fresh: boolean }>): string =>
    found.reduce((html, piece) => (piece.fresh ? piece.html : html + piece.html), "");

  it("reads every fixture, cut wherever it can be, into the HTML of the whole", async () => {
    const names = readdirSync(folder).filter((name) => name.endsWith(".rtf"));
    expect(names.length).toBeGreaterThan(20);
    for (const name of names) {
      const bytes = fixture(name);
      const found = await pieces(bytes, () => 1);
      expect([name, joined(found)]).toEqual([name, await rtfPreviewHtml(bytes)]);
    }
    // LibreOffice starts each paragraph afresh: its files are cut at every one after the first.
    // (the first piece holds the head's paragraph and the next).
    expect((await pieces(fixture("layout.rtf"), () => 1)).map((piece) => piece.fresh)).toEqual([true, ...Array(6).fill(false)]);
  });

  it("comes in several pieces for a long file, the same as the whole", async () => {
    const bytes = long(100);
    const found = await pieces(bytes);
    expect(found.length).toBeGreaterThan(3);
    expect(found.slice(1).every((piece) => !piece.fresh)).toBe(true);
    expect(joined(found)).toBe(await rtfPreviewHtml(bytes));
  });

  it("cuts paragraphs of many short runs into smaller pieces, by the HTML they give, the same as the whole", async () => {
    const runs = Array.from({ length: 30 }, (_, i) => `{${["\\b", "\\i", "\\ul", "\\cf1"][i % 4]} w${i} }`).join("");
    const text = `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}${`\\pard\\plain \\qj ${runs}\\par\n`.repeat(120)}}`;
    const bytes = bytesOf(text);
    const size = (): number => 10_000;
    const found = await pieces(bytes, size);
    expect(joined(found)).toBe(await rtfPreviewHtml(bytes));
    // After the first piece shows what the text gives, each holds about a piece's size of HTML.
    for (const piece of found.slice(1, -1)) expect(piece.html.length).toBeLessThan(10_000 * 1.5);
    expect(found[0]!.html.length).toBeGreaterThan(10_000 * 3);
  });

  // Places that look like a fresh paragraph but are not one, or settings that would change
  // what the head set: cut anyway, each would change what is shown.
  it.each([
    ["text between the paragraphs", "{\\rtf1\\ansi \\pard\\plain A\\par \\pard\\plain B\\par x\\pard\\plain C\\par \\pard\\plain D\\par}"],
    ["an escaped backslash before par", "{\\rtf1\\ansi \\pard\\plain A\\\\par \\pard\\plain B\\par \\pard\\plain C\\par}"],
    ["a paragraph inside a group", "{\\rtf1\\ansi \\pard\\plain A\\par \\pard\\plain B\\par {\\i C\\par \\pard\\plain D\\par }\\pard\\plain E\\par \\pard\\plain F\\par}"],
    ["a default font set in the body", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}\\pard\\plain A\\par \\pard\\plain B\\par {\\deff1}\\pard\\plain C\\par \\pard\\plain D\\par}"],
    ["a later font table", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\plain A\\par \\pard\\plain B\\par {\\fonttbl{\\f1 Courier;}}\\pard\\plain\\f1 C\\par \\pard\\plain\\f1 D\\par}"],
    ["a code page set in the body", "{\\rtf1\\ansi \\pard\\plain A\\par \\pard\\plain B\\par \\ansicpg1251 \\pard\\plain \\'e0\\par \\pard\\plain \\'e1\\par}"],
    ["a top-level skip count", "{\\rtf1\\ansi \\pard\\plain A\\par \\pard\\plain B\\par \\uc0 \\pard\\plain \\u8220 x\\par \\pard\\plain \\u8221 y\\par}"],
    ["a space before the paragraph", "{\\rtf1\\ansi \\pard\\plain A\\par  \\pard\\plain B\\par \\pard\\plain C\\par}"],
    ["no paragraph in the head", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\par \\pard\\plain A\\par \\pard\\plain B\\par}"],
  ])("shows %s as the whole does", async (_name, text) => {
    const bytes = bytesOf(text);
    expect(joined(await pieces(bytes, () => 1))).toBe(await rtfPreviewHtml(bytes));
  });

  // Paragraphs that do not start afresh: what the reader carries into the next one (the text's
  // look and the paragraph's layout set at the top level) is put in front of each piece, so
  // such files are cut too, where nothing else the reader carries stands in the way.
  const head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red0\\green0\\blue0;\\red200\\green30\\blue30;}\n";
  it.each([
    ["runs in groups, each paragraph naming its font", `${head}${Array.from({ length: 6 }, (_, n) => `\\pard\\f${n % 2} P${n} {\\b w }{\\i\\cf2 x }{\\fs26 y }{z }\\par\n`).join("")}}`, 5],
    ["a look set at the top level and kept by later paragraphs", `${head}\\pard\\b A\\par\\pard B\\par\\f1\\i C\\par\\pard\\qc\\b0 D\\par \\ul\\cf2 E\\par\\ulnone\\fs30 F\\par\\fs0 G\\par\\plain H\\par}`, 7],
    ["a layout set once for many paragraphs", `${head}\\pard\\qc\\li720\\sa120 A\\par B\\par\n\\qr C\\par D\\par\\pard E\\par F\\par}`, 5],
    ["empty paragraphs and one that opens with a group", `${head}\\pard\\i A\\par\\par\\par{\\b B} C\\par\\par D\\par}`, 5],
    // \caps and \tx are carried too, but not put back: no cut after them until a paragraph starts afresh.
    ["a top-level word whose effect is not put back", `${head}\\pard A\\par\\caps B\\par C\\par\\pard\\plain D\\par E\\par\\tx720 F\\par G\\par}`, 4],
  ])("cuts %s and shows it as the whole does", async (_name, text, count) => {
    const bytes = bytesOf(text);
    const found = await pieces(bytes, () => 1);
    expect(joined(found)).toBe(await rtfPreviewHtml(bytes));
    expect(found).toHaveLength(count);
  });

  it("shows a long file of many runs in groups, with no paragraph starting afresh, in pieces of about their size", async () => {
    // As a generator writes such a file; read as one piece, it held the page for a minute at 15 MB.
    const runs = (n: number): string => Array.from({ length: 28 }, (_, i) => `{${["\\b", "\\i", "\\ul", "\\strike", "\\cf2", "\\fs26", "\\b\\i", ""][(n + i) % 8]} w${i} }`).join("");
    const bytes = bytesOf(`${head}${Array.from({ length: 300 }, (_, n) => `\\pard\\f${n % 2} P${n} ${runs(n)}\\par\n`).join("")}}`);
    const found = await pieces(bytes, () => 10_000);
    expect(joined(found)).toBe(await rtfPreviewHtml(bytes));
    expect(found.length).toBeGreaterThan(10);
    for (const piece of found.slice(1, -1)) expect(piece.html.length).toBeLessThan(10_000 * 1.5);
  });

  it("shows a long file this program wrote in pieces of its document", async () => {
    const doc = {
      type: "doc",
      content: Array.from({ length: 700 }, (_, i) => ({
        type: "paragraph",
        attrs: { textAlign: i % 3 === 0 ? "center" : "left" },
        ...(i % 5 === 0 ? {} : { content: [{ type: "text", text: `Paragraph ${i}`, marks: [{ type: "bold" }] }] }),
      })),
    };
    const bytes = bytesOf(await toRTF(doc));
    const found = await pieces(bytes);
    expect(found.length).toBeGreaterThan(1);
    expect(joined(found)).toBe(await rtfPreviewHtml(bytes));
  });

  it("puts later pieces' blocks in the chunks the whole would have", () => {
    const fragment = (from: number, count: number): DocumentFragment => {
      const template = document.createElement("template");
      template.innerHTML = Array.from({ length: count }, (_, i) => ((from + i) % 7 === 0 ? "<p></p>" : `<p>${from + i}</p>`)).join("");
      return template.content;
    };
    const shown = rtfPreviewBlock(fragment(0, 100));
    appendRtfPreview(shown, fragment(100, 28));
    appendRtfPreview(shown, fragment(128, 70));
    const whole = rtfPreviewBlock(fragment(0, 198));
    expect(shown.outerHTML).toBe(whole.outerHTML);
    expect([...shown.children].map((chunk) => chunk.childElementCount)).toEqual([64, 64, 64, 6]);
  });

  describe("in the library", () => {
    // No empty paragraphs here: this DOM's sanitiser drops one that begins its markup, where
    // the engine's keeps it (the browser tests check that).
    const plainLong = (count: number, tail = ""): Uint8Array =>
      bytesOf(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Georgia;}}{\\colortbl;\\red0\\green0\\blue128;}\n" +
          Array.from({ length: count }, (_, i) =>
            `\\pard\\plain\\q${"lcrj"[i % 4]}\\fi${(i % 3) * 360}\\sa120 Paragraph ${i} {\\i\\cf1 of the harbour} and the boats still out at sea.\\par\n`,
          ).join("") +
          tail +
          "}",
      );
    const outline = (element: Element) =>
      [...element.querySelectorAll(".preview-chunk")].map((chunk) => [...chunk.children].map((p) => p.textContent));

    it("shows the first screen before the whole, offers find only once the whole is in, and shows what the whole would", async () => {
      const bytes = plainLong(400);
      const t = library({ "Notes/long.rtf": bytes });
      const find = t.find;
      const whole = await rtfPreviewHtml(bytes);
      const shown = t.library.show("Notes/long.rtf");
      while (t.preview.querySelector(".preview-rtf") === null) await task();
      const seen = t.preview.querySelectorAll(".preview-rtf p").length;
      expect(find.disabled).toBe(true);
      await shown;
      // As the preview was drawn from the whole at once.
      const expected = rtfPreviewBlock(sanitizeRtfPreview(whole));
      expect(seen).toBeGreaterThan(0);
      expect(seen).toBeLessThan(expected.querySelectorAll("p").length);
      expect(outline(t.preview.querySelector(".preview-rtf")!)).toEqual(outline(expected));
      expect(t.preview.querySelectorAll(".preview-rtf p:not([data-sanitised])")).toHaveLength(0);
      expect(find.disabled).toBe(false);
    });

    it("stops filling in a preview when another reference is selected", async () => {
      const t = library({ "Notes/long.rtf": plainLong(400), "Notes/b.txt": "second" });
      const first = t.library.show("Notes/long.rtf");
      while (t.preview.querySelector(".preview-rtf") === null) await task();
      const calls = sanitised.calls;
      await t.library.show("Notes/b.txt");
      await first;
      for (let i = 0; i < 20; i++) await task();
      // Nothing more of the first file was even sanitised.
      expect(sanitised.calls).toBe(calls);
      expect(t.preview.querySelector(".preview-rtf")).toBeNull();
      expect(t.preview.textContent).toBe("second");
      expect(t.panel.querySelector("#preview-title")?.textContent).toBe("b");
    });

    it("finds in every chunk and draws only the matches of the chunks near the view", async () => {
      // Drawn at once, the matches of a long preview held the page for seconds: the engine
      // places every highlighted range. The engine's highlights and observers, as the page sees them.
      const registry = stubHighlights();
      const observers = stubIntersectionObservers();
      vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
        callback(0);
        return 0;
      });
      try {
        const t = library({ "Notes/long.rtf": plainLong(400) });
        await t.library.show("Notes/long.rtf");
        t.find.click();
        const field = t.panel.querySelector<HTMLInputElement>('#reference-search-panel input[type="search"]')!;
        field.value = "harbour";
        field.dispatchEvent(new Event("input"));
        expect(t.panel.querySelector("#reference-search-panel .search-count")!.textContent).toBe("1 of 400");
        const chunks = [...t.preview.querySelectorAll(".preview-chunk")];
        expect(chunks).toHaveLength(7);
        const watching = observers.find((observer) => chunks.every((chunk) => observer.watched.has(chunk)) && observer.watched.size === chunks.length);
        expect(watching).toBeDefined();
        watching!.callback(chunks.map((chunk, i) => ({ target: chunk, isIntersecting: i < 2 })));
        const drawnIn = [...registry.get("reference-matches")!].map((range) => chunks.findIndex((chunk) => chunk.contains(range.startContainer)));
        expect(drawnIn).toHaveLength(128);
        expect(new Set(drawnIn)).toEqual(new Set([0, 1]));
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it("gives the failure of a long file damaged near its end, after its first pieces", async () => {
      // A control word longer than RTF allows, in the last paragraph.
      const bytes = plainLong(400, `\\pard\\plain \\${"a".repeat(40)} end\\par\n`);
      await expect(pieces(bytes)).rejects.toThrow(NOT_RTF);
      const t = library({ "Notes/long.rtf": bytes });
      const shown = t.library.show("Notes/long.rtf");
      while (t.preview.querySelector(".preview-rtf") === null) await task();
      await shown;
      expect(t.preview.textContent).toBe(`Could not preview this reference: Error: ${NOT_RTF}`);
      expect(t.find.disabled).toBe(true);
    });
  });
});

