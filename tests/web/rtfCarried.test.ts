// @vitest-environment happy-dom
// Run and paragraph features of word processors' RTF that the editor carries without showing
// them: read, held through typing, Enter and a copy inside the reference, written back with
// their colours in the written colour table, and kept out of chapters.
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import type { EditorNode } from "../../web/src/records";
import { createMainEditor, showDocument } from "../../web/src/editor/mainEditor";
import { createReferenceRichEditor } from "../../web/src/references/richEditor";
import { autoformatExtension } from "../../web/src/autoformat/autoformat";
import { DEFAULT_AUTOFORMAT } from "../../web/src/autoformat/autoformatSettings";
import { foreignEditorDocument } from "../../web/src/rtf/foreign";
import { fromRTF, toRTF } from "../../web/src/rtf/rtfConverter";

const HEAD =
  "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}" +
  "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red230\\green230\\blue230;}\n";
const rtf = (body: string): string => `${HEAD.replace("\\froman ", "")}${body}}`;
const visiblePart = (text: string): string => text.replace(/\{\\\*\\quenfalldata [^}]*\}/, "");

/** The written file's colour table, index by index (0 automatic). */
function colourTable(written: string): string[] {
  const table = /\{\\colortbl;([^}]*)\}/.exec(written)![1]!;
  return ["auto", ...table.split(";").filter(Boolean).map((entry) => entry.replace(/\\(red|green|blue)/g, " ").trim())];
}

const textNodes = (document: EditorNode): EditorNode[] =>
  (document.content ?? []).flatMap((block) => (block.content ?? []).filter((node) => node.type === "text"));
const runOf = (document: EditorNode, text: string): Record<string, unknown> | null => {
  const node = textNodes(document).find((node) => node.text?.includes(text));
  const style = (node?.marks as Array<{ type: string; attrs?: Record<string, unknown> }> | undefined)?.find((mark) => mark.type === "textStyle");
  return (style?.attrs?.rtfRun as Record<string, unknown> | undefined) ?? null;
};

describe("carried RTF features read and written back", () => {
  it.each([
    [
      "languages and kerning per run, and a paragraph mark's language",
      "\\pard\\plain\\f0\\fs24\\lang2057\\langfe2057 British, {\\lang1031 deutsch}, {\\lang1036\\noproof fran\\'e7ais}.\\par\n" +
        "\\pard\\plain\\f0\\fs24\\lang1031 Ganz deutsch.\\par\n\\pard\\plain\\f0\\fs24\\kerning0 None; {\\kerning28 kerned}.\\par\n",
      ["\\lang1031\\langfe2057 deutsch", "\\lang1036\\langfe2057\\noproof fran", "\\lang2057\\langfe2057 British", "\\kerning28 kerned"],
    ],
    [
      "underline kinds, an underline colour and double strike",
      "\\pard\\plain\\f0\\fs24 {\\uldb double}, {\\ulwave wavy}, {\\ulw words only}, {\\ul\\ulc2 red line}, {\\striked1 twice}, {\\strike once}.\\par\n",
      ["\\uldb double", "\\ulwave wavy", "\\ulw words only", "\\ul\\ulc2 red line", "\\striked1 twice", "\\strike once"],
    ],
    [
      "tab stops with kinds and leaders",
      "\\pard\\plain\\tqr\\tldot\\tx9000\\f0\\fs24 Chapter\\tab 1\\par\n\\pard\\plain\\tqc\\tlul\\tx4500\\tqdec\\tx6000\\f0\\fs24 a\\tab b\\tab 1.5\\par\n",
      ["\\tqr\\tldot\\tx9000 ", "\\tqc\\tlul\\tx4500\\tqdec\\tx6000 "],
    ],
    [
      "borders, shading and keeps",
      "\\pard\\plain\\brdrt\\brdrs\\brdrw10\\brsp20\\brdrb\\brdrdb\\brdrw15\\f0\\fs24 Lines.\\par\n" +
        "\\pard\\plain\\box\\brdrs\\brdrw10\\brsp60\\keepn\\f0\\fs24 Box.\\par\n\\pard\\plain\\shading2000\\keep\\nowidctlpar\\f0\\fs24 Shaded.\\par\n",
      ["\\brdrt\\brdrs\\brdrw10\\brsp20\\brdrb\\brdrdb\\brdrw15 ", "\\box\\brdrs\\brdrw10\\brsp60\\keepn ", "\\shading2000\\keep\\nowidctlpar "],
    ],
    [
      "space before, right indents, hyphenation and line numbering",
      "\\pard\\plain\\sb240\\ri720\\rin720\\f0\\fs24 Spaced.\\par\n\\pard\\plain\\ri-360\\hyphpar0\\noline\\f0\\fs24 Wider.\\par\n",
      ["\\sb240\\ri720\\rin720 ", "\\ri-360\\hyphpar0\\noline "],
    ],
  ])("%s", async (_name, body, expected) => {
    const original = rtf(body);
    const read = await foreignEditorDocument(original);
    const written = await toRTF(await fromRTF(original));
    for (const text of expected) expect(written).toContain(text);
    expect(await foreignEditorDocument(visiblePart(written))).toEqual(read);
  });

  it("writes each colour index so that it names the same colour in the written table", async () => {
    // Red is the file's 2, grey its 4 and blue its 3; the written table is in the order of use.
    const original = rtf(
      "\\pard\\plain\\brdrt\\brdrs\\brdrcf2\\cbpat4\\f0\\fs24 {\\ul\\ulc3 blue line} text.\\par\n\\pard\\plain\\shading2000\\cfpat3\\f0\\fs24 Pattern.\\par\n",
    );
    const written = visiblePart(await toRTF(await fromRTF(original)));
    const table = colourTable(written);
    const colourOf = (word: string): string => table[Number(new RegExp(`\\\\${word}(\\d+)`).exec(written)![1])]!;
    expect(colourOf("brdrcf")).toBe("255 0 0");
    expect(colourOf("cbpat")).toBe("230 230 230");
    expect(colourOf("ulc")).toBe("0 0 255");
    expect(colourOf("cfpat")).toBe("0 0 255");
  });

  it("writes an automatic colour given as \\cf0 again, but not over a colour the run was given since", async () => {
    const original = rtf("\\pard\\plain\\f0\\fs24 {\\cf2 red}\\cf0  auto\\par\n");
    const read = await foreignEditorDocument(original);
    expect(runOf(read, "red")).toBeNull();
    expect(runOf(read, "auto")).toEqual({ cf: 0 });
    expect(visiblePart(await toRTF(read))).toMatch(/\\cf0  auto\}\\cf0 \\par/);
    const node = textNodes(read).find((node) => node.text === " auto")!;
    const style = (node.marks as Array<{ type: string; attrs: Record<string, unknown> }>)[0]!;
    style.attrs = { ...style.attrs, color: "#0000ff" };
    // Blue is the file's colour 3, and the file's colour table rides along with its head.
    const written = visiblePart(await toRTF(read));
    expect(written).toMatch(/\\cf3 \s*auto\}/);
    expect(written).not.toMatch(/\\cf0 \s*auto/);
  });

  it("writes a background given as shading as shading, no shading given as \\chcbpat0 again, but not over a background the run was given since", async () => {
    const original = rtf("\\pard\\plain\\f0\\fs24 {\\chcbpat2 red}\\chcbpat0  plain {\\highlight2 lit}\\par\n");
    const read = await foreignEditorDocument(original);
    expect(runOf(read, "red")).toEqual({ chcbpat: null });
    expect(runOf(read, "lit")).toBeNull();
    expect(runOf(read, "plain")).toEqual({ chcbpat: 0 });
    expect(visiblePart(await toRTF(read))).toMatch(/\\chcbpat2 red\}.*\\chcbpat0  plain \}\{[^}]*\\highlight2 lit\}/);
    expect(await foreignEditorDocument(visiblePart(await toRTF(read)))).toEqual(read);
    const node = textNodes(read).find((node) => node.text === " plain ")!;
    const style = (node.marks as Array<{ type: string; attrs: Record<string, unknown> }>)[0]!;
    style.attrs = { ...style.attrs, backgroundColor: "#0000ff" };
    const written = visiblePart(await toRTF(read));
    expect(written).toMatch(/\\highlight\d+ \s*plain \}/);
    expect(written).not.toMatch(/\\chcbpat0 \s*plain/);
  });

  it("writes the paragraph mark's language after the runs, so that no run takes it on", async () => {
    const original = rtf("\\pard\\plain\\f0\\fs24 {\\plain\\f0\\fs24 no language}\\lang1031\\par\n");
    const read = await foreignEditorDocument(original);
    expect(runOf(read, "no language")).toBeNull();
    const written = visiblePart(await toRTF(read));
    expect(written).toMatch(/no language\}\\lang1031 \\par/);
    expect(await foreignEditorDocument(written)).toEqual(read);
  });

  it("keeps runs apart that differ only in a carried feature, and shares the marks of runs alike", async () => {
    const read = await foreignEditorDocument(rtf("\\pard\\plain\\f0\\fs24 one {\\lang1031 zwei} three {\\lang1031 vier}\\par\n"));
    const nodes = textNodes(read);
    expect(nodes.map((node) => node.text)).toEqual(["one ", "zwei", " three ", "vier"]);
    expect(nodes[1]!.marks).toBe(nodes[3]!.marks);
    expect(nodes[0]!.marks).toBe(nodes[2]!.marks);
  });

  it("writes only carried words with whole-number values, whatever a document's attributes hold", async () => {
    const document: EditorNode = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          attrs: { rtfParagraph: { words: [["object", null], ["tx", "}{\\pict"], ["tx", 1.5], ["keepn", 7], ["tqr", null], ["tx", 720], ["cbpat", "url(x)"]], mark: { lang: "}" } } },
          content: [
            {
              type: "text",
              text: "x",
              marks: [{ type: "textStyle", attrs: { rtfRun: { lang: 1031, kerning: -1, bin: 5, ul: "pict", ulc: "javascript:", striked: 2 } } }, { type: "underline" }],
            },
          ],
        },
      ],
    };
    const written = visiblePart(await toRTF(document));
    const body = written.slice(written.indexOf("\\pard"));
    expect(body).toContain("\\tqr\\tx720 ");
    expect(body).toContain("{\\ul \\lang1031 x}");
    expect(body).not.toMatch(/object|pict|bin|kerning|keepn|cbpat|striked|javascript|url/);
  });
});

describe("carried features through edits", () => {
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    editor = null;
    document.body.replaceChildren();
  });

  const open = async (body: string, reference = true): Promise<Editor> => {
    const element = document.createElement("div");
    document.body.append(element);
    editor = reference ? createReferenceRichEditor(element, { onEdit: () => {} }) : createMainEditor(element, {});
    showDocument(editor, (await fromRTF(rtf(body))) as never);
    editor.setEditable(true);
    return editor;
  };
  const caretAfter = (e: Editor, text: string): void => {
    let at = -1;
    e.state.doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + text.length;
    });
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, at)));
  };
  const typeText = (e: Editor, text: string): void => {
    e.view.dispatch(e.state.tr.insertText(text, e.state.selection.from));
  };

  it("gives a word typed in a German run the run's language, and one typed after it the text's own", async () => {
    const e = await open("\\pard\\plain\\f0\\fs24\\lang2057 British {\\lang1031\\uldb zwei drei} end.\\par\n");
    caretAfter(e, "zwei");
    typeText(e, " und");
    caretAfter(e, "end.");
    typeText(e, " more");
    const read = e.getJSON() as EditorNode;
    expect(runOf(read, "zwei und drei")).toEqual({ lang: 1031, ul: "uldb" });
    expect(runOf(read, "end. more")).toEqual({ lang: 2057 });
    const written = await toRTF(read);
    expect(written).toContain("\\uldb\\lang1031 zwei und drei}");
    expect(written).toContain("\\lang2057  end. more}");
  });

  describe("Enter with autoformat on, in text that has its font and size from the document's defaults", () => {
    // Text with no font or size of its own: the default font \\deff0 and the reader's own size.
    const FILE = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\pard\\uc2 A\\u8364\\'80\\'80B and\\uc0\\u8364 C.\\par}";
    const styleOf = (document: EditorNode, text: string): Record<string, unknown> | undefined => {
      const node = textNodes(document).find((node) => node.text === text);
      const block = document.content!.find((block) => (block.content ?? []).includes(node!))!;
      const style = (node?.marks as Array<{ type: string; attrs?: Record<string, unknown> }> | undefined)?.find((mark) => mark.type === "textStyle")?.attrs;
      // A run without a look of its own shows its paragraph's.
      return style ?? { fontFamily: block.attrs?.fontFamily, fontSize: block.attrs?.fontSize, rtfRun: (block.attrs?.rtfParagraph as { mark?: unknown } | null)?.mark };
    };

    it.each([[12], [14]])("keeps the font, size and font indexes of the words it moves (manuscript size %i pt)", async (size) => {
      const element = document.createElement("div");
      document.body.append(element);
      const settings = { ...DEFAULT_AUTOFORMAT, enabled: true, fontSize: size };
      editor = createReferenceRichEditor(element, { onEdit: () => {}, autoformat: autoformatExtension({ getSettings: () => settings, canApply: () => true }) });
      showDocument(editor, (await fromRTF(FILE)) as never);
      editor.setEditable(true);
      caretAfter(editor, "B a");
      editor.commands.splitBlock();
      const edited = editor.getJSON() as EditorNode;
      expect(edited.content!.map((block) => textNodes({ type: "doc", content: [block] }).map((node) => node.text).join(""))).toEqual(["A\u20acB a", "nd\u20acC."]);
      // The new paragraph takes the manuscript layout and font; the words moved into it keep theirs.
      expect(edited.content![1]!.attrs).toMatchObject({ fontFamily: "Times New Roman", fontSize: `${size}pt` });
      const written = visiblePart(await toRTF(edited));
      // Times keeps its index 0, the document's default; the manuscript font comes after it.
      expect(written).toContain("\\deff0\\uc1{\\fonttbl{\\f0 Times;}{\\f1\\fnil Times New Roman;}}");
      expect(written).not.toContain("Georgia");
      // The words already there state no font or size of their own, as the file gave them none.
      expect(written.slice(written.indexOf("\\pard"))).not.toMatch(/\\f0(?![0-9])|\\fs24/);
      const read = await foreignEditorDocument(written);
      for (const text of ["A\u20acB a", "nd\u20acC."]) {
        expect(styleOf(read, text), text).toMatchObject({ fontFamily: "Times", fontSize: "12pt", rtfRun: { f: null, fs: null } });
      }
    });
  });

  it("keeps the font and size of the words Backspace joins to a paragraph of another look", async () => {
    const e = await open("\\pard\\plain\\f0\\fs24 First\\par\n\\pard\\plain\\f0\\fs32 Second\\par\n");
    expect(textNodes(e.getJSON() as EditorNode).every((node) => node.marks === undefined)).toBe(true);
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, e.state.doc.child(0).nodeSize + 1)));
    e.commands.joinBackward();
    const joined = e.getJSON() as EditorNode;
    expect(joined.content).toHaveLength(1);
    expect(joined.content![0]!.attrs).toMatchObject({ fontSize: "12pt" });
    const second = textNodes(joined).find((node) => node.text === "Second")!;
    expect(second.marks).toEqual([expect.objectContaining({ type: "textStyle", attrs: expect.objectContaining({ fontFamily: "Times New Roman", fontSize: "16pt" }) })]);
    expect(visiblePart(await toRTF(joined))).toMatch(/\{First\}\{\\fs32 Second\}/);
  });

  it("gives both halves of a paragraph split by Enter its tab stops, borders and keeps, as its alignment", async () => {
    const e = await open("\\pard\\plain\\qc\\tqr\\tldot\\tx9000\\brdrb\\brdrs\\brdrcf2\\keepn\\f0\\fs24\\lang1031 First half second half\\par\n");
    caretAfter(e, "First half");
    e.commands.splitBlock();
    const blocks = (e.getJSON() as EditorNode).content!;
    expect(blocks).toHaveLength(2);
    for (const block of blocks) {
      expect(block.attrs?.textAlign).toBe("center");
      expect(block.attrs?.rtfParagraph).toEqual({
        words: [["tqr", null], ["tldot", null], ["tx", 9000], ["brdrb", null], ["brdrs", null], ["brdrcf", "rgb(255, 0, 0)"], ["keepn", null]],
        mark: { lang: 1031 },
      });
    }
    const written = await toRTF(e.getJSON() as EditorNode);
    // Red is the file's colour 2, and the file's colour table rides along with its head.
    expect(written.match(/\\tqr\\tldot\\tx9000\\brdrb\\brdrs\\brdrcf2\\keepn /g)).toHaveLength(2);
  });

  it("keeps carried features in a copy pasted inside the reference and drops them in a chapter", async () => {
    const body = "\\pard\\plain\\tx720\\f0\\fs24 {\\lang1031 Wort}\\par\n";
    const reference = await open(body);
    const html = reference.getHTML();
    expect(html).toContain("data-rtf-run");
    expect(html).toContain("data-rtf-paragraph");
    caretAfter(reference, "Wort");
    reference.view.pasteHTML(html);
    const pasted = reference.getJSON() as EditorNode;
    expect(pasted.content!.every((block) => block.attrs?.rtfParagraph !== null)).toBe(true);
    expect(textNodes(pasted).every((node) => runOf({ type: "doc", content: [{ type: "paragraph", content: [node] }] }, node.text!) !== null)).toBe(true);
    reference.destroy();
    editor = null;

    const chapter = await open("\\pard\\plain\\f0\\fs24 Chapter text\\par\n", false);
    caretAfter(chapter, "Chapter text");
    chapter.view.pasteHTML(html);
    const json = JSON.stringify(chapter.getJSON());
    expect(json).toContain("Wort");
    expect(json).not.toMatch(/"rtfRun":\{|"rtfParagraph":\{/);
  });
});
