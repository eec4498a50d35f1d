// @vitest-environment happy-dom
// The head of a word processor's RTF file (page settings, information, default tab, default
// languages, widow control, the font and colour tables) rides along with the document through
// an edit and a save, and nothing but the head's own words is ever written from it.
import { readFileSync } from "node:fs";
import { Editor } from "@tiptap/core";
import { describe, expect, it } from "vitest";
import { editorExtensions } from "../../web/src/editor/extensions";
import type { EditorNode } from "../../web/src/records";
import { foreignEditorDocument } from "../../web/src/rtf/foreign";
import { fromRTF, toRTF, UNKEEPABLE_RTF } from "../../web/src/rtf/rtfConverter";

const feature = (name: string): string => readFileSync(`${__dirname}/../fixtures/rtf-features/${name}`, "latin1");
const visiblePart = (rtf: string): string => rtf.replace(/\{\\\*\\quenfalldata [^}]*\}/, "");
/** What the program writes of a file read from another program, read again as such. */
const savedAndRead = async (document: EditorNode): Promise<EditorNode> => foreignEditorDocument(visiblePart(await toRTF(document)));
const headOfDocument = (document: EditorNode): unknown => document.attrs?.rtfHead;

describe("the file's head rides along", () => {
  it.each([
    [
      "page-a4.rtf",
      ["\\paperw11906\\paperh16838\\margl1134\\margr1134\\margt1134\\margb1134", "\\sectd\\pgwsxn11906\\pghsxn16838\\marglsxn1134"],
    ],
    ["page-a5-landscape.rtf", ["\\paperw11906\\paperh8391\\landscape\\margl1418", "\\sectd\\lndscpsxn\\pgwsxn11906"]],
    [
      "info.rtf",
      [
        "{\\info{\\title The Harbour Notes}{\\author Ada Lovelace}{\\keywords harbour, ships, notes}{\\subject Field notes}",
        "{\\doccomm Kept with the novel.}{\\creatim\\yr2024\\mo3\\dy14\\hr9\\min30}}",
      ],
    ],
    [
      "document-settings.rtf",
      [
        "\\deflang2057\\deflangfe1033\\paperw11906\\paperh16838\\margl1418\\margr1418\\margt1418\\margb1418\\gutter284\\deftab709\\widowctrl\\hyphauto1",
        "\\fet0\\ftnstart1\\ftnrstcont\\ftnnar\\aftnrstcont\\aftnstart1\\aftnnrlc\\sectd\\sbknone\\pgndec\\sftnnar\\saftnnrlc\\sectunlocked1\\linex0\\headery709",
        "{\\version2}{\\edmins5}}",
      ],
    ],
  ])("%s: written back as it was, and read again the same", async (name, written) => {
    const original = await fromRTF(feature(name));
    expect(headOfDocument(original)).toBeTruthy();
    const saved = visiblePart(await toRTF(original));
    for (const words of written) expect(saved).toContain(words);
    expect(await foreignEditorDocument(saved)).toEqual(original);
    // The fonts keep their family and their indexes.
    expect(saved).toMatch(/\{\\fonttbl\{\\f0\\froman.*?[ }]Times New Roman;\}\{\\f1\\fswiss[^}]* Arial;\}\}/);
  });

  it("keeps the head through edits: text typed, a paragraph split, a font and a colour of the writer's own", async () => {
    const original = await fromRTF(feature("page-a4.rtf"));
    const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions({ rtfHead: true }), content: original as never });
    try {
      editor.commands.setTextSelection(10);
      editor.commands.splitBlock();
      editor.commands.insertContent("New words ");
      editor.chain().setTextSelection({ from: 3, to: 8 }).setFontFamily("Verdana").setColor("#123456").run();
      const edited = editor.getJSON() as EditorNode;
      expect(headOfDocument(edited)).toEqual(headOfDocument(original));
      const saved = visiblePart(await toRTF(edited));
      // The file's fonts and colours keep their indexes; what the edit adds comes after them.
      expect(saved).toContain("{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}{\\f2\\fnil Verdana;}}");
      expect(saved).toContain(
        "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red230\\green230\\blue230;\\red18\\green52\\blue86;}",
      );
      expect(saved).toMatch(/\{\\f2[^}]*\\cf5 /);
      const read = await foreignEditorDocument(saved);
      const head = headOfDocument(read) as { document: unknown; section: unknown };
      expect(head.document).toEqual((headOfDocument(original) as { document: unknown }).document);
      expect(head.section).toEqual((headOfDocument(original) as { section: unknown }).section);
    } finally {
      editor.destroy();
    }
  });

  it("does not give chapters the attribute: the chapter editor's document is written as before", () => {
    const content = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "A chapter." }] }] };
    const chapter = new Editor({ element: document.createElement("div"), extensions: editorExtensions(), content });
    try {
      expect(chapter.getJSON()).not.toHaveProperty("attrs");
    } finally {
      chapter.destroy();
    }
  });

  it("keeps every font's family, pitch, character set, code page, panose, substitute and name, and the default font", async () => {
    const rtf =
      "{\\rtf1\\ansi\\deff3{\\fonttbl{\\f3\\froman\\fprq2\\fcharset0{\\*\\panose 02020603050405020304}{\\*\\falt Times}Times New Roman;}" +
      "{\\f7\\fmodern\\fprq1\\fcharset238\\cpg1250 Courier New;}{\\f9\\fscript\\fcharset0 Brush;}{\\f11\\fswiss Caf\\'e9 Sans;}}" +
      "{\\colortbl;\\red255\\green0\\blue0;}\\pard Plain {\\f7 fixed} {\\f9\\cf1 script} {\\f11 accented}.\\par}";
    const original = await fromRTF(rtf);
    const saved = visiblePart(await toRTF(original));
    expect(saved).toContain("\\deff3\\uc1{\\fonttbl{\\f3\\froman\\fprq2\\fcharset0{\\*\\panose 02020603050405020304}{\\*\\falt Times}Times New Roman;}");
    expect(saved).toContain("{\\f7\\fmodern\\fprq1\\fcharset238\\cpg1250 Courier New;}{\\f9\\fscript\\fcharset0 Brush;}{\\f11");
    // The file gives its text no size of its own, and the save gives it none either.
    expect(saved).toContain("{\\f9\\cf1 script}");
    expect(saved).not.toContain("\\fs24");
    expect(saved).toContain("{\\f11\\fswiss Caf\\u233? Sans;}");
    expect(await foreignEditorDocument(saved)).toEqual(original);
  });

  it("keeps information text with characters beyond ASCII and RTF's own characters", async () => {
    const rtf = "{\\rtf1\\ansi{\\info{\\title Caf\\'e9 \\u8212? a \\{brace\\}}{\\author Zo\\u235?}{\\version3}{\\edmins12}}\\pard Text\\par}";
    const original = await fromRTF(rtf);
    expect((headOfDocument(original) as { information: unknown }).information).toEqual([
      { name: "title", text: "Caf\u00e9 \u2014 a {brace}" },
      { name: "author", text: "Zo\u00eb" },
      { name: "version", value: 3 },
      { name: "edmins", value: 12 },
    ]);
    expect(await savedAndRead(original)).toEqual(original);
  });

  it.each([
    ["a page size after the text has begun", "{\\rtf1\\ansi\\pard Text\\par\\paperw11906 More\\par}"],
    ["a page size inside a group", "{\\rtf1\\ansi{\\paperw11906}\\pard Text\\par}"],
    ["a default language inside a paragraph", "{\\rtf1\\ansi\\pard Text \\deflang1031 more\\par}"],
    ["a time's part outside a time", "{\\rtf1\\ansi{\\info\\yr2024}\\pard Text\\par}"],
    ["a panose that is not one", "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman{\\*\\panose not hex}Times;}}\\pard Text\\par}"],
    ["two fonts under one index", "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times;}{\\f0\\fswiss Arial;}}\\pard Text\\par}"],
  ])("refuses %s, which could not be written back as it stands", async (_name, rtf) => {
    await expect(fromRTF(rtf)).rejects.toThrow(UNKEEPABLE_RTF);
  });

  it.each([
    ["a word that is not the head's", { document: [["object", null]] }],
    ["a value outside a word's values", { document: [["paperw", -5]] }],
    ["a word without its value", { section: [["pgwsxn", null]] }],
    ["an information entry that is not one", { information: [{ name: "object", text: "x" }] }],
    ["a font family that is not one", { fonts: [{ index: 0, name: "A", family: "object", pitch: null, charset: null, codePage: null, panose: null, alternative: null }] }],
    ["a panose that is not one", { fonts: [{ index: 0, name: "A", family: null, pitch: null, charset: null, codePage: null, panose: "}{\\object", alternative: null }] }],
    ["a colour out of range", { colours: [[256, 0, 0]] }],
    ["a style holding what formats nothing", { styles: [{ index: 1, kind: "paragraph", words: [["page", null]], name: "Broken" }] }],
    ["a style carried whole that is not one group of the table's words", { styles: [{ index: 1, kind: "paragraph", words: [], name: "Odd", rtf: "{\\s1 Odd;}{\\*\\pict x}" }] }],
    ["a destination carried whole that holds a picture", { groups: [{ place: "head", rtf: "{\\*\\userprops{\\*\\pict 89504e47}}" }] }],
    ["a destination carried whole that holds binary data", { groups: [{ place: "end", rtf: "{\\*\\datastore \\bin4 abcd}" }] }],
    ["a destination carried whole whose braces do not balance", { groups: [{ place: "head", rtf: "{\\*\\rsidtbl \\rsid1}}{\\b" }] }],
    ["a destination carried whole holding a word not in the table", { groups: [{ place: "section", rtf: "{\\*\\pnseclvl1\\quenfallunknown}" }] }],
    ["a style holding a word that is not RTF", { styles: [{ index: 1, kind: "paragraph", words: [["object}{", null]], name: "Odd" }] }],
  ])("writes nothing of a head holding %s (a draft edited by hand)", async (_name, forged) => {
    const content = [{ type: "paragraph", content: [{ type: "text", text: "Words." }] }];
    const head = { document: [], section: [], information: [], fonts: [], colours: [], defaultFont: null, ...forged };
    const withForged = await toRTF({ type: "doc", attrs: { rtfHead: head }, content });
    expect(visiblePart(withForged)).toBe(visiblePart(await toRTF({ type: "doc", content })));
  });

  it("escapes the head's texts, so a name cannot end its group", async () => {
    const head = {
      document: [],
      section: [],
      information: [{ name: "title", text: "a}{\\b b" }],
      fonts: [{ index: 0, name: "Evil;}{\\b", family: "roman", pitch: null, charset: null, codePage: null, panose: null, alternative: "x}{\\i" }],
      colours: [],
      defaultFont: 0,
    };
    const saved = visiblePart(await toRTF({ type: "doc", attrs: { rtfHead: head }, content: [{ type: "paragraph" }] }));
    expect(saved).not.toMatch(/[^\\]\{\\[bi]\b/);
    const read = (await fromRTF(saved)).attrs?.rtfHead as { information: unknown; fonts: Array<{ name: string; alternative: string }> };
    expect(read.information).toEqual([{ name: "title", text: "a}{\\b b" }]);
    expect([read.fonts[0]!.name, read.fonts[0]!.alternative]).toEqual(["Evil}{\\b", "x}{\\i"]);
  });
});

describe("the style sheet rides along, and each paragraph keeps its style and the look it gives", () => {
  type Block = { attrs: Record<string, unknown>; content?: Array<{ text: string; marks: Array<{ type: string; attrs?: Record<string, unknown> }> }> };
  const blocks = (document: EditorNode): Block[] => document.content as unknown as Block[];

  it("reads each paragraph's style and writes the style sheet and the styles back as they were", async () => {
    const original = await fromRTF(feature("stylesheet-kept.rtf"));
    expect(blocks(original).map((block) => block.attrs.rtfStyle)).toEqual([1, 2, 3, 1, 2]);
    expect(blocks(original)[3]!.attrs).toMatchObject({ textAlign: "center", paragraphSpacing: "12pt", fontFamily: "Arial", fontSize: "16pt" });
    expect(blocks(original)[2]!.attrs).toMatchObject({ textAlign: "justify", textIndent: "18pt", leftIndent: "56.7pt" });
    const saved = visiblePart(await toRTF(original));
    expect(saved).toContain(
      "{\\stylesheet{\\s0\\ql\\f0\\fs24\\snext0 Normal;}{\\s1\\qc\\sa240\\b\\f1\\fs32\\cf2\\sbasedon0\\snext2 Heading Centred;}" +
        "{\\s2\\qj\\fi360\\sa120\\f0\\fs24\\sbasedon0\\snext2 Body Text;}{\\s3\\li1134\\i\\sbasedon2\\snext2 Quotation;}{\\*\\cs10\\additive Default Paragraph Font;}}",
    );
    // The run that switched the style's bold and colour off says so.
    // The heading's own look, not the default style's, which every paragraph leaves to the sheet as the file does.
    expect(saved).toMatch(/\\pard\\plain\\s1\\qc\\sa240\\b\\f1\\fs32\\cf2\\f1\\fs32\\qc\\sa240 \{\\cf2\\b A second heading, \}\{\\b0\\cf0 partly plain\}/);
    expect(await foreignEditorDocument(saved)).toEqual(original);
  });

  it.each([
    ["styles.rtf", ["\\sb240", "\\keepn"], 2, ["\\ri1134"]],
    ["stylesheet-writer.rtf", ["\\sb240", "\\keepn", "\\outlinelevel0", "\\ri0"], 1, ["\\widctlpar", "\\rin0"]],
  ])("applies what %s's styles carry (space before, keeps, right indents) like the rest of their look", async (name, heading, at, other) => {
    const original = await fromRTF(feature(name));
    const words = (block: { attrs: Record<string, unknown> }): string[] =>
      ((block.attrs.rtfParagraph as { words: Array<[string, number | null]> } | undefined)?.words ?? []).map(([word, param]) => `\\${word}${param ?? ""}`);
    expect(blocks(original)[0]!.attrs!.rtfStyle).toBe(1);
    expect(words(blocks(original)[0]!)).toEqual(expect.arrayContaining(heading));
    expect(words(blocks(original)[at]!)).toEqual(expect.arrayContaining(other));
    const saved = visiblePart(await toRTF(original));
    // Each carried word stands once in each paragraph: tab stops and borders stated twice would add up.
    for (const line of saved.split("\n").filter((text) => text.startsWith("\\pard"))) {
      const stated = line.match(/\\(?:sb|ri|rin|keepn|tx)-?\d*(?![a-z])/g) ?? [];
      expect(new Set(stated).size, line).toBe(stated.length);
    }
    expect(await foreignEditorDocument(saved)).toEqual(original);
  });

  it("writes off what the style sets and the writer took away, and a split paragraph keeps its style", async () => {
    const original = await fromRTF(feature("stylesheet-kept.rtf"));
    const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions({ rtfHead: true }), content: original as never });
    try {
      // The heading loses its bold and colour; the quotation its indents; the body paragraph is split.
      editor.chain().setTextSelection({ from: 1, to: 12 }).unsetBold().unsetColor().run();
      const quotation = editor.state.doc.child(0).nodeSize + editor.state.doc.child(1).nodeSize + 1;
      editor.chain().setTextSelection(quotation + 3).updateAttributes("paragraph", { leftIndent: null, textIndent: null }).run();
      editor.chain().setTextSelection(editor.state.doc.child(0).nodeSize + 10).splitBlock().run();
      const edited = editor.getJSON() as EditorNode;
      expect(blocks(edited).map((block) => block.attrs.rtfStyle)).toEqual([1, 2, 2, 3, 1, 2]);
      const saved = visiblePart(await toRTF(edited));
      expect(saved).toMatch(/\\pard\\plain\\s1\\qc\\sa240\\b\\f1\\fs32\\cf2\\f1\\fs32\\qc\\sa240 \{\\b0\\cf0 The Harbour\}/);
      expect(saved).toMatch(/\\pard\\plain\\s3[^ ]*\\li1134\\i\\li0\\fi0\\f0/);
      const read = blocks(await foreignEditorDocument(saved));
      expect(read[0]!.content![0]!.marks.map((mark) => mark.type)).toEqual(["textStyle"]);
      expect(read[0]!.content![0]!.marks[0]!.attrs!.color).toBeNull();
      expect(read[3]!.attrs).toMatchObject({ leftIndent: null, textIndent: null, rtfStyle: 3 });
    } finally {
      editor.destroy();
    }
  });

  it.each([
    ["a paragraph that leaves its style's look unstated", "{\\stylesheet{\\s1\\qc\\b Heading;}}\\pard\\plain\\s1 Text\\par"],
    ["a paragraph that states its style's look only in a group inside it", "{\\stylesheet{\\s1\\b Heading;}}\\pard\\plain\\s1 {\\b Text}\\par"],
    ["a paragraph that leaves its style's space before unstated", "{\\stylesheet{\\s1\\sb240 Spaced;}}\\pard\\plain\\s1 Text\\par"],
    ["a paragraph that leaves its default style's emphasis unstated", "{\\stylesheet{\\s0\\i Normal;}{\\s16\\sbasedon0\\sa140 Text Body;}}\\pard\\plain\\s16\\sa140 Text\\par"],
    ["a paragraph that takes its style's look back with \\plain", "{\\stylesheet{\\s1\\b Heading;}}\\pard\\s1\\b\\plain Text\\par"],
    ["a paragraph that takes its style's language back with \\plain", "{\\stylesheet{\\s1\\lang1031 German;}}\\pard\\s1\\lang1031\\plain Text\\par"],
    ["a paragraph that states other tab stops than its style's", "{\\stylesheet{\\s1\\tx720 Tabbed;}}\\pard\\plain\\s1\\tx1440 Text\\par"],
    [
      "a style with a list that shows its numbers",
      "{\\stylesheet{\\s1\\ls1 Listed;}}{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelfollow0{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid1}}" +
        "{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}\\pard\\plain\\s1\\ls1 Text\\par",
    ],
    ["a paragraph of a style the sheet does not hold", "{\\stylesheet{\\s1 One;}}\\pard\\plain\\s2 Text\\par"],
    ["a paragraph of a style holding what the editor cannot carry", "{\\stylesheet{\\s1\\contextualspace Spaced;}}\\pard\\plain\\s1 Text\\par"],
    ["a paragraph of a style based on one holding what the editor cannot carry", "{\\stylesheet{\\s1\\caps1 Shouting;}{\\s2\\sbasedon1 Based;}}\\pard\\plain\\s2 Text\\par"],
    ["two styles of one index", "{\\stylesheet{\\s1 One;}{\\s1 Two;}}\\pard\\plain\\s1 Text\\par"],
    ["text in a character style", "{\\stylesheet{\\s0 Normal;}{\\*\\cs10\\b Strong;}}\\pard\\plain {\\cs10\\b Text}\\par"],
    ["a style holding a group of its own", "{\\stylesheet{\\s1{\\*\\quenfallunknown x} One;}}\\pard\\plain\\s1 Text\\par"],
  ])("refuses %s", async (_name, body) => {
    await expect(fromRTF(`{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Georgia;}}${body}}`)).rejects.toThrow(UNKEEPABLE_RTF);
  });

  it("leaves to the default style what a paragraph leaves to it, as LibreOffice writes, and refuses a default style whose look readers differ on", async () => {
    const sheet = "{\\stylesheet{\\s0\\lang2057\\kerning1\\nowidctlpar\\hyphpar0\\f0\\fs24 Normal;}{\\s16\\sbasedon0\\sa140 Text Body;}}";
    const rtf = `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Georgia;}}${sheet}\\pard\\plain\\s16\\sa140 Styled\\par\\pard\\plain Plain\\par}`;
    const read = await fromRTF(rtf);
    const carried = (block: Block): unknown => (block.attrs.rtfParagraph as { words?: unknown } | undefined)?.words ?? [];
    expect(blocks(read).map((block) => [block.attrs.rtfStyle ?? null, carried(block)])).toEqual([[16, []], [null, []]]);
    const saved = visiblePart(await toRTF(read));
    // Named, and what the default style holds left to it: not stated on the paragraphs.
    expect(saved).toContain(sheet.replace("{\\stylesheet", "{\\stylesheet"));
    expect(saved).toMatch(/\\pard\\plain\\s16\\sa140[^\n]* \{Styled\}\\par/);
    expect(saved.slice(saved.indexOf("\\pard"))).not.toMatch(/\\lang2057|\\kerning1|\\nowidctlpar|\\hyphpar0/);
    expect(await foreignEditorDocument(saved)).toEqual(read);
    // An alignment or emphasis of the default style one word processor shows on every paragraph and another does not.
    for (const look of ["\\qc", "\\i", "\\sl360\\slmult1"]) {
      await expect(fromRTF(rtf.replace("\\s0\\lang2057", `\\s0${look}\\lang2057`)), look).rejects.toThrow(UNKEEPABLE_RTF);
    }
  });

  // Word processors show what a style gives the text beyond its font and size, and the default
  // style's paragraph features, in a paragraph that does not state them: read into the
  // paragraph, and stated by the save, so that every reader shows them.
  it.each([
    ["leaves its style's language and kerning to the sheet", "{\\stylesheet{\\s1\\lang1031\\kerning1 German;}}\\pard\\plain\\s1 Text\\par", 1, [], ["\\lang1031", "\\kerning1"]],
    ["states its style's tab stops again", "{\\stylesheet{\\s1\\tqr\\tx720 Tabbed;}}\\pard\\plain\\s1\\tqr\\tx720 Text\\par", 1, ["\\tqr", "\\tx720"], ["\\tqr\\tx720"]],
  ])("reads a paragraph that %s, and its save states them", async (_name, body, index, carried, stated) => {
    const rtf = `{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Georgia;}}${body}}`;
    const read = await fromRTF(rtf);
    const block = blocks(read)[0]!;
    expect(block.attrs.rtfStyle).toBe(index);
    const words = ((block.attrs.rtfParagraph as { words: Array<[string, number | null]> } | undefined)?.words ?? []).map(([word, param]) => `\\${word}${param ?? ""}`);
    expect(words).toEqual(carried);
    const saved = visiblePart(await toRTF(read));
    const line = saved.split("\n").find((text) => text.startsWith("\\pard"))!;
    for (const word of stated) expect(line).toContain(word);
    // A tab stop stated by both the style and the paragraph is written once.
    expect(line.match(/\\tx720/g)?.length ?? 0).toBeLessThanOrEqual(1);
    expect(await foreignEditorDocument(saved)).toEqual(read);
  });
});
