// @vitest-environment happy-dom
import { readdirSync, readFileSync } from "node:fs";
import { getSchema } from "@tiptap/core";
import { Editor } from "@tiptap/core";
import { describe, expect, it, vi } from "vitest";
import { editorExtensions } from "../../web/src/editor/extensions";
import type { EditorNode } from "../../web/src/records";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { foreignEditorDocument, NOT_RTF, renderRtf } from "../../web/src/rtf/foreign";
import { fromRTF, leadingNumber, sha256Hex, toRTF, UNKEEPABLE_RTF } from "../../web/src/rtf/rtfConverter";
import { EDITOR_DOCUMENTS } from "./rtfCases";

const fixture = (name: string): string => readFileSync(`${__dirname}/../fixtures/foreign/${name}`, "latin1");
const doc = (...content: EditorNode[]): EditorNode => ({ type: "doc", content });
const schema = getSchema(editorExtensions());
const body = (rtf: string): string => rtf.slice(rtf.indexOf("}\n") + 2, rtf.indexOf("{\\*\\quenfalldata "));
const privateData = (rtf: string): Record<string, unknown> => {
  const found = /\{\\\*\\quenfalldata ([A-Za-z0-9+/=]+)\}/.exec(rtf)!;
  return JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(found[1]!), (c) => c.charCodeAt(0))));
};
/** The editor document that foreign RTF becomes once it is in the editor. */
/** The document the reference editor holds of RTF, the file's head with it. */
const readIntoEditor = async (rtf: string): Promise<EditorNode> => {
  const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions({ rtfHead: true }), content: (await fromRTF(rtf)) as never });
  try {
    return editor.getJSON() as EditorNode;
  } finally {
    editor.destroy();
  }
};
const paragraphTexts = (document: EditorNode): string[] =>
  document.content!.map((block) => (block.content ?? []).map((node) => (node.type === "hardBreak" ? "\n" : (node.text ?? ""))).join(""));
/** The textStyle attributes of the run holding `words` in a document. */
/** A run's look: its own text style, else (a run in its paragraph's look has none) its paragraph's font and size, uncoloured. */
const styleOf = (document: EditorNode, words: string): Record<string, unknown> | undefined => {
  for (const block of document.content ?? []) {
    const run = (block.content ?? []).find((node) => node.text === words);
    if (!run) continue;
    const own = (run.marks as Array<{ type: string; attrs?: Record<string, unknown> }> | undefined)?.find((mark) => mark.type === "textStyle")?.attrs;
    return own ?? { fontFamily: block.attrs?.fontFamily ?? null, fontSize: block.attrs?.fontSize ?? null, color: null, backgroundColor: null };
  }
  return undefined;
};
const withGroup = async (content: unknown, visible = "{\\rtf1 visible}"): Promise<string> => {
  const checksum = await sha256Hex(visible);
  const data = btoa(unescape(encodeURIComponent(JSON.stringify({ version: 1, checksum, content }))));
  return `${visible.slice(0, -1)}{\\*\\quenfalldata ${data}}}`;
};

describe("toRTF", () => {
  it.each(["", "a", "ab", "abc", "é", "Zoë’s 🌊 tide"])("writes the private copy as the standard Base64 of its UTF-8 (text %j)", async (text) => {
    const document = doc({ type: "paragraph", content: text ? [{ type: "text", text }] : [] });
    const rtf = await toRTF(document);
    const data = /\{\\\*\\quenfalldata ([A-Za-z0-9+/=]+)\}/.exec(rtf)![1]!;
    const json = JSON.stringify(privateData(rtf));
    expect(data).toBe(Buffer.from(json, "utf8").toString("base64"));
    expect(privateData(rtf).content).toEqual(document);
  });

  it("keeps the whole document in the private copy whatever the order of its keys", async () => {
    const document = { content: [{ type: "paragraph", content: [{ type: "text", text: "Tide" }] }], type: "doc", attrs: { lang: "en" } } as EditorNode;
    expect(privateData(await toRTF(document)).content).toEqual(document);
  });

  it("writes the header, body lines and a private group whose checksum covers the rest", async () => {
    const rtf = await toRTF(doc({ type: "paragraph" }));
    expect(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}}{\\colortbl;}{\\*\\generator Quenfall;}\n\\pard\\plain\\f0\\fs36\\ql \\par\n{\\*\\quenfalldata ")).toBe(true);
    expect(rtf.endsWith("}}")).toBe(true);
    const data = privateData(rtf);
    expect(Object.keys(data)).toEqual(["version", "checksum", "content"]);
    const visible = rtf.replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
    expect(data.checksum).toBe(await sha256Hex(visible));
    expect(/[^\x20-\x7e\n]/.test(rtf)).toBe(false);
  });

  it.each([
    ["with its private copy", undefined],
    ["past the size limit, read back before the copy is left out", 100],
  ])("writes a long document a step at a time, the page answering between steps, as the same RTF: %s", async (_name, limit) => {
    const fonts = ["Georgia", "Courier New", "Garamond", "Palatino"];
    const document = doc(
      ...Array.from({ length: 400 }, (_, i) => ({
        type: "paragraph",
        attrs: { fontFamily: fonts[i % 4] },
        content: [
          { type: "text", text: `Line ${i} of the harbour, ` },
          { type: "text", text: "the tide", marks: [{ type: "textStyle", attrs: { color: `#${(i % 7).toString().repeat(6)}` } }] },
        ],
      })),
    );
    const clock = { now: 0, step: 0 };
    const now = vi.spyOn(performance, "now").mockImplementation(() => (clock.now += clock.step));
    let whole = "";
    try {
      let turns = 0;
      const turn = async (): Promise<void> => void (turns += 1);
      whole = await toRTF(document, limit, turn);
      expect(turns).toBe(0);
      // Each block's work now seems to take 3 ms: the writing pauses every few blocks.
      clock.step = 3;
      const stepped = await toRTF(document, limit, turn);
      expect(turns).toBeGreaterThan(100);
      expect(stepped).toBe(whole);
    } finally {
      now.mockRestore();
    }
    expect(schema.nodeFromJSON(await fromRTF(whole)).eq(schema.nodeFromJSON(document))).toBe(true);
  });

  // A document the foreign reader reads back exactly (LibreOffice's own layout, as read) may lose
  // its private copy past the limit; one with content that reading would change keeps it.
  it.each([
    ["another program's document, read", "kept/layout.rtf", true],
    ["a document with a heading", null, false],
  ])("leaves the private copy out past the size limit only when the rest reads back as the document: %s", async (_name, source, left) => {
    const document = source
      ? await fromRTF(fixture(source))
      : doc({ type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Title" }] }, { type: "paragraph", content: [{ type: "text", text: "Body" }] });
    const within = await toRTF(document);
    expect(within).toContain("{\\*\\quenfalldata ");
    const past = await toRTF(document, 100);
    expect(past.includes("{\\*\\quenfalldata ")).toBe(!left);
    expect(schema.nodeFromJSON(await fromRTF(past)).eq(schema.nodeFromJSON(document))).toBe(true);
    if (left) expect(past).toBe(within.replace(/\{\\\*\\quenfalldata [^}]*\}/, ""));
  });

  // Long enough to be read back in two parts.
  it("reads a long document back a part at a time, and keeps the private copy for anything in any part that would not read back", { timeout: 30_000 }, async () => {
    const line = (n: number): string => `\\pard\\plain\\f${n % 2}\\qj Paragraph ${n} {\\b of the} harbour {\\cf1 notes}, {\\i each a line}.\\par\n`;
    const rtf = `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f1 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}\n${Array.from({ length: 3500 }, (_, n) => line(n)).join("")}}`;
    const read = await fromRTF(rtf);
    const past = await toRTF(read, 1000);
    expect(past.length).toBeGreaterThan(300_000);
    expect(past).not.toContain("{\\*\\quenfalldata ");
    // A heading far into the document: its part does not read back as it is.
    const content = [...read.content!];
    content[3400] = { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "A heading" }] };
    const kept = await toRTF({ ...read, content }, 1000);
    expect(kept).toContain("{\\*\\quenfalldata ");
  });

  it("leaves the private copy out past the size limit when words typed in the paragraph's own font and size are all that changed", async () => {
    // Autoformat gives typed words a text style of the writer's font and size; where that is the
    // paragraph's own, the RTF reads back with the same look and no style of the run's own.
    const read = await fromRTF("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}\\pard\\f1\\fs22 Field {\\b notes}\\par}");
    const paragraph = read.content![0]!;
    const typedIn = (attrs: Record<string, unknown>): EditorNode => ({
      ...read,
      content: [{ ...paragraph, content: [{ type: "text", text: "Typed ", marks: [{ type: "textStyle", attrs }] }, ...paragraph.content!] }],
    });
    const past = await toRTF(typedIn({ fontFamily: "Arial", fontSize: "11pt", color: null, lineHeight: null }), 100);
    expect(past).not.toContain("{\\*\\quenfalldata ");
    expect(past).toContain("\\pard\\plain\\f1\\fs22\\ql\\sa0 {Typed }{Field }{\\b notes}\\par");
    // In another font, the run keeps its style through the read-back as well.
    const readBack = await toRTF(typedIn({ fontFamily: "Times New Roman", fontSize: "11pt" }), 100);
    expect(readBack).not.toContain("{\\*\\quenfalldata ");
    expect(readBack).toMatch(/\{\\f\d+ Typed \}\{Field \}/);
    // A colour of its own is more than a restatement, and one the RTF keeps.
    const coloured = typedIn({ fontFamily: "Arial", fontSize: "11pt", color: "#123456" });
    expect(await toRTF(coloured, 100)).toContain("{\\*\\quenfalldata ");
    // A paragraph that leaves its size to the reader, as a script's file does: words typed in the
    // size it shows state it, and read back with that style of their own.
    const unstated = await fromRTF("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\pard\\f0 Field {\\b notes}\\par}");
    const own = unstated.content![0]!;
    const typedLook = { fontFamily: "Times New Roman", fontSize: "12pt", color: null, backgroundColor: null, lineHeight: null, rtfRun: null };
    const typed = { ...unstated, content: [{ ...own, content: [{ type: "text", text: "Typed ", marks: [{ type: "textStyle", attrs: typedLook }] }, ...own.content!] }] };
    const saved = await toRTF(typed, 100);
    expect(saved).not.toContain("{\\*\\quenfalldata ");
    expect(saved).toContain("\\pard\\plain\\f0\\ql\\sa0 {\\fs24 Typed }{Field }{\\b notes}\\par");
  });

  it.each([
    // LibreOffice names one font at two indexes; the run names the second, and words typed beside it are in another font.
    ["font index", "{\\f1\\cf0 Field notes}", { fontFamily: "Times New Roman", fontSize: "12pt" }, { f: 1, cf: 0 }, "{\\f2\\cf0 Typed }"],
    ["size left to the reader", "{\\f0\\cf0 Field notes}", { fontFamily: "Liberation Serif", fontSize: "14pt" }, { fs: null, cf: 0 }, "{\\fs28\\cf0 Typed }"],
    ["associated font", "{\\f1\\af1\\cf0 Field notes}", { fontFamily: "Times New Roman", fontSize: "12pt" }, { f: 1, af: 1, cf: 0 }, "{\\f2\\af2\\cf0 Typed }"],
  ])("leaves the private copy out past the size limit when words typed in their own font beside a run carry its stale %s", async (_name, run, look, carry, typedRtf) => {
    const read = await fromRTF(
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}{\\f1 Liberation Serif;}{\\f2 Times New Roman;}}{\\colortbl;\\red0\\green0\\blue0;}" +
        `\\pard\\plain\\f0\\fs24 ${run}\\par}`,
    );
    const paragraph = read.content![0]!;
    const typed = { type: "text", text: "Typed ", marks: [{ type: "textStyle", attrs: { ...look, color: null, backgroundColor: null, lineHeight: null, rtfRun: carry } }] };
    const saved = await toRTF({ ...read, content: [{ ...paragraph, content: [typed, ...paragraph.content!] }] }, 100);
    expect(saved).not.toContain("{\\*\\quenfalldata ");
    expect(saved).toContain(typedRtf);
  });

  it.each([
    ["heading without level", { type: "heading" }, "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"],
    ["heading level 3", { type: "heading", attrs: { level: 3 } }, "\\pard\\plain\\f0\\fs36\\ql\\b\\fs42 \\par\n"],
    ["heading level that is no integer", { type: "heading", attrs: { level: 2.5 } }, "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"],
    ["huge font size clamped", { type: "paragraph", attrs: { fontSize: "1e30pt" } }, "\\pard\\plain\\f0\\fs9223372036854775807\\ql \\par\n"],
    ["huge negative indent clamped", { type: "paragraph", attrs: { textIndent: "-1e300pt" } }, "\\pard\\plain\\f0\\fs36\\ql\\fi-9223372036854775808 \\par\n"],
    ["size just inside the range", { type: "paragraph", attrs: { fontSize: "1e17pt" } }, "\\pard\\plain\\f0\\fs200000000000000000\\ql \\par\n"],
    [
      "huge size of a text style clamped",
      { type: "paragraph", content: [{ type: "text", text: "a", marks: [{ type: "textStyle", attrs: { fontSize: "1e30pt" } }] }] },
      "\\pard\\plain\\f0\\fs36\\ql {\\fs9223372036854775807 a}\\par\n",
    ],
    ["heading level 2 at 12pt", { type: "heading", attrs: { level: 2, fontSize: "12pt" } }, "\\pard\\plain\\f0\\fs24\\ql\\b\\fs50 \\par\n"],
    ["indent 0pt", { type: "paragraph", attrs: { textIndent: "0pt" } }, "\\pard\\plain\\f0\\fs36\\ql\\fi0 \\par\n"],
    ["indent number 0", { type: "paragraph", attrs: { textIndent: 0 } }, "\\pard\\plain\\f0\\fs36\\ql \\par\n"],
    ["indent 2em", { type: "paragraph", attrs: { textIndent: " 2em" } }, "\\pard\\plain\\f0\\fs36\\ql\\fi720 \\par\n"],
    ["exponent indent", { type: "paragraph", attrs: { textIndent: "1e1pt" } }, "\\pard\\plain\\f0\\fs36\\ql\\fi200 \\par\n"],
    ["line height with a unit", { type: "paragraph", attrs: { lineHeight: "1.5em" } }, "\\pard\\plain\\f0\\fs36\\ql \\par\n"],
    ["negative half rounds away from zero", { type: "paragraph", attrs: { paragraphSpacing: "-0.025" } }, "\\pard\\plain\\f0\\fs36\\ql\\sa-1 \\par\n"],
    ["font name with a semicolon", { type: "paragraph", attrs: { fontFamily: "A;B" } }, "\\pard\\plain\\f1\\fs36\\ql \\par\n"],
    ["empty font family", { type: "paragraph", attrs: { fontFamily: "" } }, "\\pard\\plain\\f0\\fs36\\ql \\par\n"],
    ["left indent", { type: "paragraph", attrs: { leftIndent: "36pt", textIndent: "-18pt" } }, "\\pard\\plain\\f0\\fs36\\ql\\li720\\fi-360 \\par\n"],
    ["left indent 0", { type: "paragraph", attrs: { leftIndent: 0 } }, "\\pard\\plain\\f0\\fs36\\ql \\par\n"],
    [
      "left indent inside a list",
      { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", attrs: { leftIndent: "1em" } }] }] },
      "\\pard\\plain\\f0\\fs36\\ql\\li1080 \\u8226?\\tab \\par\n",
    ],
  ])("%s", async (_name, node, line) => {
    expect(body(await toRTF(doc(node as EditorNode)))).toBe(line);
  });

  it("numbers ordered lists from start, or from 1 when start is 0 or absent", async () => {
    const item = { type: "listItem", content: [{ type: "paragraph" }] };
    const markers = async (attrs: Record<string, unknown>) =>
      [...body(await toRTF(doc({ type: "orderedList", attrs, content: [item, item] }))).matchAll(/ (-?\d+)\.\\tab/g)].map((m) => m[1]);
    expect(await markers({ start: 3 })).toEqual(["3", "4"]);
    expect(await markers({ start: 0 })).toEqual(["1", "2"]);
    expect(await markers({})).toEqual(["1", "2"]);
    expect(await markers({ start: -2 })).toEqual(["-2", "-1"]);
  });

  it("keeps colours above 255 and shares entries between equal colours", async () => {
    const rtf = await toRTF(
      doc({
        type: "paragraph",
        content: [
          { type: "text", text: "a", marks: [{ type: "textStyle", attrs: { color: "rgb(300, 0, 0)" } }] },
          { type: "text", text: "b", marks: [{ type: "textStyle", attrs: { color: "#0000ff", backgroundColor: "rgb( 0 ,0, 255 )" } }] },
        ],
      }),
    );
    expect(rtf).toContain("{\\colortbl;\\red300\\green0\\blue0;\\red0\\green0\\blue255;}");
    expect(body(rtf)).toBe("\\pard\\plain\\f0\\fs36\\ql {\\cf1 a}{\\cf2 \\highlight2 b}\\par\n");
  });

  it("reads leading numbers with sign and exponent, refusing what is not finite", () => {
    expect([leadingNumber(" -1.5e2pt"), leadingNumber("pt"), leadingNumber("1e400"), leadingNumber(12), leadingNumber(null)]).toEqual([-150, null, null, 12, null]);
  });
});

describe("fromRTF", { timeout: 30_000 }, () => {
  it.each(EDITOR_DOCUMENTS.filter(([name]) => name !== "empty document"))(
    "gives back the exact document written by toRTF: %s",
    async (_name, document) => {
      expect(await fromRTF(await toRTF(document))).toEqual(document);
    },
  );

  it("trusts the private group of a file written before the header named its generator", async () => {
    // The core wrote this file; its checksum covers the older header. Only the group gives back the 12pt size.
    const older =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}}{\\colortbl;}\n\\pard\\plain\\f0\\fs24\\ql {a  b\\tab c}\\par\n" +
      "{\\*\\quenfalldata eyJjaGVja3N1bSI6IjM3ZDQ5Mjk3NWFlZWYwYjdiMDVhY2QwYmNkYjcwYmY0Mzg4MmZmMzZjMWQ2Mzk0Y2EwNTA4NDk3ODI4NDlmNjMiLCJjb250ZW50Ijp7" +
      "ImNvbnRlbnQiOlt7ImF0dHJzIjp7ImZvbnRTaXplIjoiMTJwdCJ9LCJjb250ZW50IjpbeyJ0ZXh0IjoiYSAgYlx0YyIsInR5cGUiOiJ0ZXh0In1dLCJ0eXBlIjoicGFyYWdyYXBoIn1dLCJ0eXBlIjoiZG9j" +
      "In0sInZlcnNpb24iOjF9}}";
    const document = doc({ type: "paragraph", attrs: { fontSize: "12pt" }, content: [{ type: "text", text: "a  b\tc" }] });
    expect(await fromRTF(older)).toEqual(document);
  });

  it("trusts the private group even when the visible part holds a picture, until the visible part changes", async () => {
    const content = doc({ type: "paragraph", content: [{ type: "text", text: "kept" }] });
    const rtf = await withGroup(content, "{\\rtf1 {\\pict 00}x}");
    expect(await fromRTF(rtf)).toEqual(content);
    await expect(fromRTF(rtf.replace("00}x", "00}y"))).rejects.toThrow(UNKEEPABLE_RTF);
  });

  it("refuses a group whose checksum matches but whose content the editor schema refuses, and renders the visible text instead", async () => {
    const bad = [
      doc({ type: "paragraph", content: [{ type: "script", text: "x" }] } as EditorNode),
      doc({ type: "text", text: "text directly in the document" }),
      doc({ type: "paragraph", content: [{ type: "paragraph" }] }),
      doc({ type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "x", marks: [{ type: "onclick" }] }] }),
    ];
    for (const content of bad) {
      const result = await fromRTF(await withGroup(content, "{\\rtf1\\ansi visible text\\par}"));
      expect(result.type).toBe("doc");
      expect(JSON.stringify(result)).toContain("visible text");
    }
  });

  it("drops style values outside the narrow grammar from a trusted group", async () => {
    const content = doc({
      type: "paragraph",
      attrs: { fontFamily: "x; background: url(http://e/)", textIndent: "36pt" },
      content: [{ type: "text", text: "t", marks: [{ type: "textStyle", attrs: { color: "url(javascript:x)", fontSize: "12pt" } }] }],
    });
    const result = (await fromRTF(await withGroup(content))) as EditorNode;
    expect(result.content![0]!.attrs).toEqual({ fontFamily: null, textIndent: "36pt" });
    expect((result.content![0]!.content![0]!.marks![0] as { attrs: unknown }).attrs).toEqual({ color: null, fontSize: "12pt" });
  });

  it.each([
    ["\\header", true],
    // The header's distance from the page edge is a page setting of the file's head, carried.
    ["\\headery720", false],
    ["\\FIELD", true],
    ["\\footerl", true],
    ["\\pict", true],
    ["\\shp ", true],
    // Not in the table, so refused: a word met for the first time is never taken as harmless.
    ["\\shpinst", true],
    ["\\bin0 ", true],
    ["\\objectx", true],
  ])("refuses %s: %s", async (control, refused) => {
    const attempt = fromRTF(`{\\rtf1\\ansi ${control} text\\par}`);
    if (refused) await expect(attempt).rejects.toThrow(UNKEEPABLE_RTF);
    else expect((await attempt).type).toBe("doc");
  });

  it("refuses the foreign table and picture fixtures", async () => {
    await expect(fromRTF(fixture("table.rtf"))).rejects.toThrow(UNKEEPABLE_RTF);
    await expect(fromRTF(fixture("picture.rtf"))).rejects.toThrow(UNKEEPABLE_RTF);
  });

  it("reads LibreOffice's letter into paragraphs with alignment and emphasis, into the editor", async () => {
    const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions(), content: (await fromRTF(fixture("kept/letter.rtf"))) as never });
    try {
      const json = editor.getJSON();
      const texts = json.content!.map((block) => (block.content ?? []).map((n) => (n as { text?: string }).text ?? "").join(""));
      expect(texts.find((t) => t.includes("The Storm"))).toBeDefined();
      const storm = json.content!.find((b) => JSON.stringify(b).includes("The Storm"))!;
      expect(storm.content![0]!.marks).toContainEqual({ type: "bold" });
      const right = json.content!.find((b) => JSON.stringify(b).includes("Right aligned line"))!;
      expect(right.attrs?.textAlign).toBe("right");
      expect(right.content!.map((n) => n.type)).toContain("hardBreak");
      const flat = JSON.stringify(json);
      for (const mark of ["bold", "italic", "underline", "strike"]) expect(flat).toContain(`"type":"${mark}"`);
      expect(flat).toContain("\u00c9mile");
      expect(flat).toContain("\u{1F327}");
      expect(flat).toContain("\u201cQuoted\u201d text\u2026 and \u2018single\u2019 quotes\u2122");
      expect(flat).toContain("\u2014");
      expect(json.content!.length).toBeGreaterThanOrEqual(4);
    } finally {
      editor.destroy();
    }
  });

  it("keeps LibreOffice's fonts, sizes and colours as text style through a save", async () => {
    const json = await readIntoEditor(fixture("kept/styled.rtf"));
    const look = (words: string) => styleOf(json, words);
    expect(look("a large red run")).toMatchObject({ fontFamily: "Courier New", fontSize: "24pt", color: "rgb(255, 0, 0)" });
    expect(look("Plain opening words, then ")).toMatchObject({ fontFamily: "Liberation Serif", fontSize: "12pt" });
    expect(look("Plain opening words, then ")!.color || null).toBeNull();
    expect(look("Blue on yellow")).toMatchObject({ fontFamily: "Arial", fontSize: "14pt", color: "rgb(0, 0, 255)", backgroundColor: "rgb(255, 255, 0)" });
    // Written with the file's own font and colour tables: Courier New its font 4, red its colour 6.
    const saved = await toRTF(json);
    expect(saved).toContain("{\\f4\\fnil\\fcharset0 Courier New;}");
    expect(saved).toContain("\\red255\\green0\\blue0;");
    expect(saved).toContain("{\\f4\\fs48\\cf6 a large red run}");
  });

  it.each([
    ["a highlight as the background", "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\highlight1 lit\\par}", "lit", { backgroundColor: "rgb(0, 0, 255)" }],
    ["a character shading as the background", "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\chcbpat1 shaded\\par}", "shaded", { backgroundColor: "rgb(0, 0, 255)" }],
    ["an escaped backslash before that word as text", "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}a\\\\chcbpat1 b\\par}", "a\\chcbpat1 b", { backgroundColor: null }],
    ["a font name outside the grammar as no font", "{\\rtf1{\\fonttbl{\\f0 Evil(url);}}\\f0 named\\par}", "named", { fontFamily: null, fontSize: "12pt" }],
  ])("reads %s", async (_name, rtf, words, expected) => {
    expect(styleOf(await readIntoEditor(rtf), words)).toMatchObject(expected);
  });

  it.each([
    ["a backslash before a line feed", "{\\rtf1\\ansi First paragraph.\\\nSecond\\par}", ["First paragraph.", "Second"]],
    ["a backslash before a carriage return and line feed", "{\\rtf1\\ansi a\\\r\nb\\par}", ["a", "b"]],
    ["a non-breaking hyphen", "{\\rtf1\\ansi co\\_author\\par}", ["co\u2011author"]],
  ])("reads %s as RTF means it", async (_name, rtf, paragraphs) => {
    expect(paragraphTexts(await readIntoEditor(rtf))).toEqual(paragraphs);
  });

  it.each([
    ["text after the last paragraph mark", "{\\rtf1\\ansi a\\par b}", ["a", "b"]],
    ["a last paragraph mark followed by formatting only", "{\\rtf1\\ansi a\\par b\\par \\pard\\plain{\\b }}", ["a", "b"]],
    ["an empty last paragraph", "{\\rtf1\\ansi a\\par \\par }", ["a", ""]],
    ["one paragraph mark alone", "{\\rtf1\\ansi\\par}", [""]],
    ["a line break at the end of the last paragraph", "{\\rtf1\\ansi a\\line\\par}", ["a\n"]],
  ])("makes no paragraph of the document's final paragraph mark: %s", async (_name, rtf, paragraphs) => {
    expect(paragraphTexts(await readIntoEditor(rtf))).toEqual(paragraphs);
  });

  it("gives text without a font of its own the document's default font, also after \\plain", async () => {
    const document = await readIntoEditor(
      "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil Liberation Serif{\\*\\falt Times New Roman};}}" +
        "\\pard\\plain {default}{\\f0 own}\\par\\pard{\\f0\\b x\\plain reset}\\par}",
    );
    expect(styleOf(document, "default")).toMatchObject({ fontFamily: "Liberation Serif", fontSize: "12pt" });
    expect(styleOf(document, "own")).toMatchObject({ fontFamily: "Arial" });
    expect(styleOf(document, "reset")).toMatchObject({ fontFamily: "Liberation Serif" });
    expect(document.content!.map((block) => block.attrs?.fontFamily)).toEqual(["Liberation Serif", "Liberation Serif"]);
    // The paragraph leaves the font and size to the reader, as the file does, and the run in that look takes them from it.
    const saved = await toRTF(document);
    expect(saved).toContain("\\deff1\\uc1{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil{\\*\\falt Times New Roman}Liberation Serif;}}");
    expect(saved).toContain("\\pard\\plain\\ql\\sa0 {default}{\\f0 own}\\par");
  });

  // A run in its paragraph's own look is drawn without an element of its own: in a long file of
  // many short runs most runs are so. Anything that sets it apart keeps its text style.
  it.each([
    ["the paragraph's font and size", "{plain}", false],
    ["bold alone", "{\\b plain}", false],
    ["another font", "{\\f0 plain}", true],
    ["another size", "{\\fs28 plain}", true],
    ["a colour", "{\\cf1 plain}", true],
    ["a background", "{\\highlight1 plain}", true],
    ["a carried language", "{\\lang1031 plain}", true],
    ["the automatic colour written out, which is carried", "{\\cf0 plain}", true],
  ])("gives a run with %s a text style of its own only where it differs from its paragraph", async (_name, run, own) => {
    const rtf = `{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0 Arial;}{\\f1 Liberation Serif;}}{\\colortbl;\\red255\\green0\\blue0;}\\pard\\plain\\f1\\fs24 a ${run} b\\par}`;
    const document = await readIntoEditor(rtf);
    const text = document.content![0]!.content!.find((node) => node.text?.includes("plain"))!;
    expect((text.marks ?? []).some((mark) => (mark as { type: string }).type === "textStyle")).toBe(own);
    // Either way the run reads back from the save with the same look.
    const saved = (await toRTF(document)).replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
    expect(await readIntoEditor(saved)).toEqual(document);
  });

  it("keeps each paragraph's alignment and indents, and half-point sizes, when runs are groups", async () => {
    // Formatting after a group applies to what follows it, not to what came before.
    const document = await readIntoEditor(
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}" +
        "\\pard\\plain\\qc{centred}\\par \\pard\\plain\\qj\\fi720{justified}\\par " +
        "\\pard\\plain\\qr{right}{\\fs21 small}\\par \\pard\\plain\\li720\\fi-360{hanging}{\\b bold} plain\\par " +
        "\\pard\\plain\\ql{left}\\par}",
    );
    const layout = document.content!.map(({ attrs }) => [attrs?.textAlign, attrs?.textIndent ?? null, attrs?.leftIndent ?? null]);
    expect(layout).toEqual([
      ["center", null, null],
      ["justify", "36pt", null],
      ["right", null, null],
      ["left", "-18pt", "36pt"],
      ["left", null, null],
    ]);
    expect(styleOf(document, "small")).toMatchObject({ fontSize: "10.5pt" });
    expect(styleOf(document, " plain")).toMatchObject({ fontSize: "12pt" });
    const body = (await toRTF(document)).split("\n");
    expect(body.find((line) => line.includes("centred"))).toMatch(/\\qc\\sa0 /);
    expect(body.find((line) => line.includes("justified"))).toMatch(/\\qj\\sa0\\fi720 /);
    expect(body.find((line) => line.includes("small"))).toMatch(/\\qr\\sa0 .*\\fs21 small/);
    expect(body.find((line) => line.includes("hanging"))).toMatch(/\\ql\\sa0\\li720\\fi-360 /);
  });

  it("writes runs in groups back as the file had them, the paragraph's font and size not restated", async () => {
    // As a generator writes a long file: each run a group, coloured and larger ones among them.
    // Written back longer than it was read, a file near the size a save may hold could not be saved.
    const codes = ["\\b", "\\i", "\\ul", "\\strike", "\\cf2", "\\fs26", "\\b\\i", ""];
    const runs = (n: number): string =>
      Array.from({ length: 28 }, (_, i) => `{${codes[(n * 3 + i) % 8]}${(n * 3 + i) % 8 === 7 ? "" : " "}word${i % 5} }`).join("");
    const rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;\\red200\\green30\\blue30;}\n" +
      Array.from({ length: 40 }, (_, n) => `\\pard\\f${n % 2} P${n} ${runs(n)}\\par\n`).join("") + "}";
    const document = await fromRTF(rtf);
    const saved = (await toRTF(document)).replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
    const groups = (line: string): string[] => line.match(/\{[^{}]*\}/g) ?? [];
    for (const n of [0, 1, 7]) {
      const line = saved.split("\n").find((text) => text.includes(`{P${n} }`))!;
      // The file leaves the size to its reader, and so does the save.
      expect(line.startsWith(`\\pard\\plain\\f${n % 2}\\ql\\sa0 {P${n} }`)).toBe(true);
      // Every run as it was: a coloured run in its paragraph's font, a larger one, two words one after another.
      expect(groups(line).slice(1)).toEqual(groups(runs(n)));
    }
    expect(await foreignEditorDocument(saved)).toEqual(document);
  });

  it.each([
    ["\\super", "x\\super 2\\nosupersub", true],
    ["\\sub", "H{\\sub 2}O", true],
    ["\\up", "{\\up6 raised}", true],
    ["\\up without a number", "{\\up raised}", true],
    ["\\dn", "{\\dn4 lowered}", true],
    ["\\page", "one\\page two", true],
    ["\\pagebb, carried with its paragraph", "\\pard\\pagebb plain", false],
    ["\\bin in an ignored group", "{\\*\\blob\\bin5 a}b{c}", true],
    ["\\nosupersub alone", "\\nosupersub plain", false],
    ["\\up0 and \\dn0", "\\up0\\dn0 plain", false],
    // Written back as it was: a word processor reads \\pagebb0 as a page break too.
    ["\\pagebb0", "\\pard\\pagebb0 plain", false],
    // The style sheet is refused whole: a word processor keeps its styles.
    ["\\super in a character style only", "{\\stylesheet{\\*\\cs15 \\super Footnote anchor;}}plain", true],
  ])("refuses or keeps %s", async (_name, body, refused) => {
    const attempt = fromRTF(`{\\rtf1\\ansi ${body}\\par}`);
    if (refused) await expect(attempt).rejects.toThrow(UNKEEPABLE_RTF);
    else expect(paragraphTexts(await readIntoEditor(`{\\rtf1\\ansi ${body}\\par}`))).toEqual(["plain"]);
  });

  it.each([
    ["the document's code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}", "\u041f\u0440\u0438\u0432\u0435\u0442"],
    ["a font's character set over the document's", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset161 Arial Greek;}}{\\f0 caf\\'e9 }{\\f1 \\'e1}\\par}", "caf\u00e9 \u03b1"],
    ["two-byte text", "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b\\par}", "\u65e5\u672c"],
    ["\\u with its stand-ins skipped", "{\\rtf1\\ansi\\uc2 \\u8212\\'97\\'97x{\\uc0 \\u8212}y\\par}", "\u2014x\u2014y"],
    ["a non-breaking space", "{\\rtf1\\ansi a\\~b\\par}", "a\u00a0b"],
    // Node decodes the windows-1252 label as ISO-8859-1, turning 0x80-0x9f into controls.
    ["windows-1252 punctuation", "{\\rtf1\\ansi \\'93Quoted\\'94 it\\'92s\\'97done\\'85\\'80\\par}", "\u201cQuoted\u201d it\u2019s\u2014done\u2026\u20ac"],
    ["a code page unknown here, as windows-1252", "{\\rtf1\\ansi\\ansicpg437 \\'93a\\'94\\par}", "\u201ca\u201d"],
  ])("reads %s", async (_name, rtf, text) => {
    expect(paragraphTexts(await readIntoEditor(rtf))).toEqual([text]);
  });

  it("keeps a soft hyphen and writes it back", async () => {
    const document = await readIntoEditor("{\\rtf1\\ansi Hyphen\\-ation\\par}");
    expect(paragraphTexts(document)).toEqual(["Hyphen\u00adation"]);
    expect(await toRTF(document)).toContain("Hyphen\\u173?ation");
  });

  it.each(["notes.rtf", "marks.rtf", "styled.rtf", "letter.rtf", "whitespace.rtf", "spacing.rtf"].map((name) => `kept/${name}`))(
    "reads its own save of LibreOffice's %s back as the same document, as another program would",
    async (name) => {
      const first = await readIntoEditor(fixture(name));
      const saved = (await toRTF(first)).replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
      expect(await readIntoEditor(saved)).toEqual(first);
    },
  );

  it("reads a long file with pauses for the page between its parts, and reads it whole", async () => {
    const source = fixture("kept/layout.rtf");
    const start = source.indexOf("\\pard\\plain");
    const end = source.lastIndexOf("}");
    const once = await foreignEditorDocument(source);
    const repeats = Math.ceil(2_500_000 / (end - start));
    let pauses = 0;
    const long = await foreignEditorDocument(source.slice(0, start) + source.slice(start, end).repeat(repeats) + source.slice(end), async () => {
      pauses += 1;
    });
    expect(pauses).toBeGreaterThanOrEqual(2);
    expect(long.content).toHaveLength(once.content!.length * repeats);
    expect(long.content!.slice(-once.content!.length)).toEqual(once.content);
  });

  it("pauses in a file of few paragraphs of many short runs, reads it whole, and runs alike share their marks", async () => {
    const runs = Array.from({ length: 30 }, (_, i) => `{${["\\b", "\\i", "\\ul", "\\strike", "\\fs28"][i % 5]} w${i} }`).join("");
    const paragraph = `\\pard\\plain \\qj\\sa144 ${runs}\\par\n`;
    // Under a million characters and a few thousand paragraphs: before, one task read it all.
    const text = `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}${paragraph.repeat(2_000)}}`;
    let pauses = 0;
    const long = await foreignEditorDocument(text, async () => {
      pauses += 1;
    });
    expect(text.length).toBeLessThan(1_000_000);
    expect(pauses).toBeGreaterThanOrEqual(2);
    expect(long).toEqual(await foreignEditorDocument(text));
    expect(long.content).toHaveLength(2_000);
    const [first, last] = [long.content![0]!.content!, long.content!.at(-1)!.content!];
    expect(first).toHaveLength(30);
    expect(last[7]!.marks).toBe(first[7]!.marks);
    expect(last[7]!.marks).not.toBe(first[8]!.marks);
  });

  it("answers an empty paragraph for RTF without paragraphs", async () => {
    // The file names no fonts at all: its head rides along, so that a save names none it did not.
    expect((await fromRTF("{\\rtf1\\ansi}")).content).toEqual(doc(schema.node("paragraph").toJSON() as EditorNode).content);
  });

  // The editor's document is built without HTML; the preview shows the reader's HTML. Both
  // must say the same: the editor's own reading of that HTML gives the editor's document.
  it.each([
    ...readdirSync(`${__dirname}/../fixtures/foreign`).filter((name) => name.endsWith(".rtf")),
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\pard\\qc\\li720\\fi-360\\sa120\\sl360\\slmult1 {\\b\\i\\ul\\strike\\cf1\\highlight1\\fs21 all}{\\b x}{\\b y}\\line z\\par\\pard\\par}",
  ])("reads %s into the document the editor reads from the preview's HTML", async (source) => {
    const rtf = source.startsWith("{") ? source : fixture(source);
    let direct: EditorNode;
    try {
      direct = await fromRTF(rtf);
    } catch (error) {
      // Refusals have tests of their own.
      expect([UNKEEPABLE_RTF, NOT_RTF]).toContain((error as Error).message);
      return;
    }
    if (rtf.includes("quenfalldata")) return;
    const body = new DOMParser().parseFromString(`<!doctype html><body>${renderRtf(rtf)}</body>`, "text/html").body;
    const fromHtml = SchemaParser.fromSchema(schema).parse(body, { preserveWhitespace: "full" });
    // The HTML's reading leaves a style it does not find as "", the direct one as null: both are none.
    // What the editor carries unseen (rtfRun, rtfParagraph, rtfStyle) is no part of the HTML either shows.
    const unseen = new Set(["rtfRun", "rtfParagraph", "rtfStyle"]);
    // Read again without them, runs that differ only in them are one text.
    const noEmpty = (json: unknown): string => JSON.stringify(json, (key, value: unknown) => (unseen.has(key) || value === "" ? null : value));
    const seen = (json: unknown): string => JSON.stringify(schema.nodeFromJSON(JSON.parse(noEmpty(json))).toJSON());
    expect(seen(direct)).toEqual(seen(fromHtml.toJSON()));
  });

  it("checks documents against the editor's own schema", () => {
    expect(getSchema(editorExtensions()).nodes.writingTag).toBeDefined();
  });
});

describe("fromRTF of other programs' RTF: whitespace, spacing, refusals and damaged syntax", () => {
  const rtf = (body: string): string => `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 MS Mincho;}}${body}\\par}`;
  const BULLETS =
    "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\leveljc0\\levelfollow0\\levelstartat1{\\leveltext \\'01\\'95;}{\\levelnumbers;}\\fi-360\\li720}\\listid1}}" +
    "{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}";

  it("keeps tabs, runs of spaces and leading and trailing spaces as text, and writes a tab back as \\tab", async () => {
    const document = await readIntoEditor(
      rtf("a tab\\tab here and double  spaces\\par {\\b0  } leading{ }\\par \\bullet\\tab label\\par \\tab\\tab two tabs, one space last "),
    );
    expect(paragraphTexts(document)).toEqual([
      "a tab\there and double  spaces",
      "  leading ",
      "\u2022\tlabel",
      "\t\ttwo tabs, one space last ",
    ]);
    const written = await toRTF(document);
    expect(written).toContain("a tab\\tab here and double  spaces");
    expect(written).toContain("\\tab \\tab two tabs, one space last }");
    expect(paragraphTexts(await readIntoEditor(written.replace(/\{\\\*\\quenfalldata [^}]*\}/, "")))).toEqual(paragraphTexts(document));
  });

  it("keeps space after and proportional line spacing as the paragraph's own, and writes them back", async () => {
    const document = await readIntoEditor(rtf("\\pard\\sa283\\sl480\\slmult1 double\\par \\pard\\sl276\\slmult1 some\\par \\pard\\sb0\\sl0 single"));
    expect(document.content!.map(({ attrs }) => [attrs?.paragraphSpacing, attrs?.lineHeight])).toEqual([
      ["14.15pt", "2"],
      ["0pt", "1.15"],
      ["0pt", null],
    ]);
    const lines = (await toRTF(document)).split("\n");
    expect(lines.find((line) => line.includes("double"))).toMatch(/\\sa283\\sl480\\slmult1 /);
    expect(lines.find((line) => line.includes("some"))).toMatch(/\\sa0\\sl276\\slmult1 /);
    expect(lines.find((line) => line.includes("single"))).not.toMatch(/\\sl/);
  });

  // Each feature the editor cannot hold, beside the same RTF with the feature switched off or
  // harmless, which is read with the text given.
  it.each([
    ["hidden text", "a{\\v hidden}b", "a{\\v0 shown}b", "ashownb"],
    ["all capitals", "{\\caps capitals}", "{\\caps0 capitals}", "capitals"],
    ["small capitals", "{\\scaps Small}", "{\\scaps0 Small}", "Small"],
    ["outline", "{\\outl outlined}", "{\\outl0 outlined}", "outlined"],
    ["shadow", "{\\shad shadowed}", "{\\shad0 shadowed}", "shadowed"],
    ["expanded spacing", "{\\expndtw20 wide}", "{\\expndtw0 wide}", "wide"],
    ["scaled characters", "{\\charscalex150 wide}", "{\\charscalex100 wide}", "wide"],
    ["right-to-left text", "{\\rtlch text}", "{\\rtlch\\ltrch text}", "text"],
    ["a right-to-left paragraph", "\\rtlpar text", "\\ltrpar text", "text"],
    // A list the file's list table shows bullets in; a list the table does not hold shows nothing.
    ["a list paragraph", `${BULLETS}{\\listtext \\'95\\tab}\\ls1 item`, "{\\listtext \\'95\\tab}\\ls1 item", "item"],
    ["an old-style list label", "{\\pntext 1.\\tab}item", "{\\*\\generator 1.\\tab}item", "item"],
    ["old-style list numbering", "{\\*\\pn\\pnlvlblt{\\pntxtb \\'95}}item", "{\\*\\rsidtbl \\rsid1}item", "item"],
    ["a section break", "one\\sect two", "one\\sectd two", "onetwo"],
    ["a column break", "one\\column two", "one\\line two", "one\ntwo"],
    ["columns", "\\cols2 text", "\\cols1 text", "text"],
    ["exact line spacing", "\\sl-360\\slmult0 text", "\\sl0\\slmult0 text", "text"],
    ["at-least line spacing", "\\sl360 text", "\\sl360\\slmult1 text", "text"],
    ["automatic spacing", "\\sbauto1 text", "\\sbauto0 text", "text"],
    ["an Asian font on Asian text", "{\\dbch\\af1\\afs21 \\u26085?}", "{\\dbch Latin}", "Latin"],
    ["an Asian font named for the paragraph", "\\dbch\\af1 {\\loch \\u26085?}", "{\\dbch \\u26085?}", "\u65e5"],
    // Complex-script text in a font of its own, which the editor would show in the text's font.
    ["a complex-script font on Hebrew", "\\rtlch\\af1\\afs24 \\ltrch \\u1513?", "\\rtlch\\af1\\afs24 \\ltrch text", "text"],
    // An associated font outside any script state: the text's own font in one word processor, another script's in another.
    ["an associated font on Latin text outside a script state", "\\af1 text", "\\rtlch\\af1\\ltrch text", "text"],
  ])("refuses %s and keeps its harmless counterpart", async (_name, refused, harmless, text) => {
    await expect(fromRTF(rtf(refused))).rejects.toThrow(UNKEEPABLE_RTF);
    expect(paragraphTexts(await readIntoEditor(rtf(harmless)))).toEqual([text]);
  });

  // LibreOffice's files as it writes them, with their style sheet, page styles, languages and
  // associated fonts, open when they hold nothing else the editor cannot keep; each feature the
  // editor can neither hold nor carry refuses its file whole.
  it("refuses the LibreOffice files that hold what the editor cannot keep and opens the rest as LibreOffice wrote them", async () => {
    const kept = ["notes", "marks", "styled", "letter", "whitespace", "spacing", "layout", "before", "right", "page-break", "russian-cp1251"];
    // Hidden text, a bulleted list, capitals, small capitals, outline, shadow, right to left,
    // Asian text in an Asian font of its own, raised text, at-least line spacing, columns, sections.
    const refused = ["hidden", "list", "caps", "smallcaps", "outline", "shadow", "rtl", "asian", "chapter", "japanese-cp932", "superscript", "exact", "columns", "section"];
    for (const name of refused) await expect(fromRTF(fixture(`${name}.rtf`)), name).rejects.toThrow(UNKEEPABLE_RTF);
    for (const name of kept) expect((await fromRTF(fixture(`${name}.rtf`))).type, name).toBe("doc");
    await expect(fromRTF(fixture("kept/section.rtf"))).rejects.toThrow(UNKEEPABLE_RTF);
    expect(paragraphTexts(await readIntoEditor(fixture("kept/section.rtf").replace(/\\sect(?![a-z])/g, "")))).toEqual(["one", "two", "three"]);
  });

  // RTF that is not well formed, beside a well-formed neighbour read with the text given.
  it.each([
    ["text after an extra closing brace", "{\\rtf1 a\\par}}b", "{\\rtf1 a\\par}\r\n", "a"],
    ["a group left open", "{\\rtf1 {\\b a}\\par", "{\\rtf1 {\\b a}\\par}", "a"],
    ["a hexadecimal escape without hexadecimal digits", "{\\rtf1 x\\'zz\\par}", "{\\rtf1 x\\'e9\\par}", "x\u00e9"],
    ["a hexadecimal escape cut short", "{\\rtf1 x\\'e}", "{\\rtf1 x\\'eF}", "x\u00ef"],
    // 32 letters are a word, which a skipped group does not look up.
    ["a control word of 33 letters", `{\\rtf1 \\${"a".repeat(33)} x\\par}`, `{\\rtf1 {\\*\\generator \\${"a".repeat(32)}}x\\par}`, "x"],
    ["a parameter of 11 digits", "{\\rtf1 \\fs99999999999 x\\par}", "{\\rtf1 \\fs0000000024 x\\par}", "x"],
    ["a parameter beyond 32 bits", "{\\rtf1 \\li2147483648 x\\par}", "{\\rtf1 \\li-2147483648\\li0 x\\par}", "x"],
    ["a backslash at the very end", "{\\rtf1 x}\\", "{\\rtf1 x\\\\}", "x\\"],
    ["a Unicode escape wider than one UTF-16 unit", "{\\rtf1 \\u70000?\\par}", "{\\rtf1 \\u65535?\\u-32768?\\par}", "\uffff\u8000"],
  ])("refuses %s as not RTF", async (_name, damagedText, harmless, text) => {
    await expect(fromRTF(damagedText)).rejects.toThrow(NOT_RTF);
    expect(paragraphTexts(await readIntoEditor(harmless))).toEqual([text]);
  });
});
