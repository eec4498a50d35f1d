// @vitest-environment happy-dom
// The closed table of the RTF the reader knows, tested over every entry: each kept entry reads
// back the same from what the editor writes, each harmless entry changes nothing read, each
// refused entry, and anything not in the table, refuses the file.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { EditorNode } from "../../web/src/records";
import { foreignEditorDocument, NOT_RTF, renderRtf } from "../../web/src/rtf/foreign";
import { fromRTF, shownRTF, toRTF, UNKEEPABLE_RTF } from "../../web/src/rtf/rtfConverter";
import { RTF_DESTINATIONS, RTF_SYMBOLS, RTF_WORD_ENTRIES, RTF_WORDS, type Entry, type Place, type Values } from "../../web/src/rtf/rtfTable";

// A small document with a place for each kind of entry; each place is filled with `\x` or left empty.
const SLOTS: Record<Place, string> = {
  document: "HEAD",
  "font table": "FONT",
  "colour table": "COLOUR",
  information: "INFO",
  time: "TIME",
  style: "STYLE",
  paragraph: "PARA",
  text: "TEXT",
  destination: "HEAD",
  riding: "RIDING",
};
// The head lists one list, which shows nothing (as LibreOffice's headings' outline), for a paragraph's \\ls1.
const BASE =
  "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Georgia;}{\\f1\\fnil FONT Arial;}}{\\colortbl;\\red255\\green0\\blue0 COLOUR;}" +
  "{\\stylesheet{\\s0 Normal;}{\\s1 STYLE Styled;}}" +
  "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc255\\leveljc0\\levelstartat1\\levelfollow2{\\leveltext \\'01\\'00;}{\\levelnumbers\\'01;}\\fi0\\li0}\\listid1}}" +
  "{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}" +
  "{\\info INFO{\\creatim TIME}}{\\*\\rsidtbl RIDING}HEAD\n\\pard\\qc PARA Before {\\b TEXT middle} after.\\par\n\\pard Second\\par}";

function documentWith(place: Place, insert: string): string {
  let text = BASE;
  for (const [slot, name] of Object.entries(SLOTS)) text = text.replace(name, slot === place || (place === "destination" && slot === "document") ? insert : "");
  return text;
}

/** The editor document the reader makes of RTF, read as a file from another program. */
const readModel = (rtf: string): Promise<EditorNode> => foreignEditorDocument(rtf);
const visiblePart = (rtf: string): string => rtf.replace(/\{\\\*\\quenfalldata [^}]*\}/, "");

/** The parameters each entry is tried with: its own values; a value outside them, where there is one. */
function samples(values: Values): { inside: Array<number | null>; outside: number | null } {
  if (values === "none") return { inside: [null], outside: 1 };
  if (values === "toggle") return { inside: [null, 0, 1], outside: 2 };
  if (values === "any") return { inside: [null, 1], outside: null };
  if (Array.isArray(values)) {
    const list = values as ReadonlyArray<number | null>;
    const numbers = list.filter((value): value is number => value !== null);
    return { inside: [...list], outside: numbers.length > 0 ? Math.max(...numbers) + 1 : 1 };
  }
  const { min, max } = values as { min: number; max: number };
  return { inside: [min, min + 1], outside: max < 2147483647 ? max + 1 : min - 1 };
}

const use = (word: string, entry: Entry, param: number | null): string =>
  entry.example ?? `\\${word}${param === null ? "" : param} `;

const entries = [...RTF_WORDS.entries()];

describe("the closed RTF table", { timeout: 60_000 }, () => {
  it("keeps every kept word: what the editor writes of it reads back as the original reads", async () => {
    const kept = entries.filter(([, entry]) => entry.standing === "kept");
    expect(kept.length).toBeGreaterThan(50);
    for (const [word, entry] of kept) {
      for (const param of samples(entry.values).inside) {
        const original = documentWith(entry.place, use(word, entry, param));
        const read = await readModel(original).catch((error: Error) => error);
        expect(read, `\\${word}${param ?? ""}`).not.toBeInstanceOf(Error);
        const written = visiblePart(await toRTF(await fromRTF(original)));
        expect(await readModel(written), `\\${word}${param ?? ""}`).toEqual(read);
      }
    }
  });

  it("keeps every kept symbol and destination through a save", async () => {
    const cases: Array<[string, string]> = [
      ...[...RTF_SYMBOLS.entries()].map(([symbol, entry]): [string, string] => [symbol, documentWith(entry.place, `\\${symbol}`)]),
      ...[...RTF_DESTINATIONS.entries()]
        .filter(([, destination]) => destination.standing === "kept")
        .map(([word, destination]): [string, string] => [word, documentWith(destination.place, destination.example ?? `{\\${word}}`)]),
    ];
    for (const [name, original] of cases) {
      const read = await readModel(original);
      const written = visiblePart(await toRTF(await fromRTF(original)));
      expect(await readModel(written), name).toEqual(read);
    }
  });

  it("lets every harmless word and destination change nothing the reader produces", async () => {
    const cases: Array<[string, Place, string]> = [
      ...entries
        .filter(([, entry]) => entry.standing === "harmless")
        .flatMap(([word, entry]) => samples(entry.values).inside.map((param): [string, Place, string] => [word, entry.place, use(word, entry, param)])),
      ...[...RTF_DESTINATIONS.entries()]
        .filter(([, destination]) => destination.standing === "harmless")
        .map(([word, destination]): [string, Place, string] => [word, destination.place, `{\\*\\${word} words {\\b inside}}`]),
    ];
    expect(cases.length).toBeGreaterThan(20);
    for (const [name, place, insert] of cases) {
      // Information's times stand inside the information group; the others at their place.
      const plain = await readModel(documentWith(place, ""));
      expect(await readModel(documentWith(place, insert)), `${name}: ${insert}`).toEqual(plain);
      expect(renderRtf(documentWith(place, insert)), name).toBe(renderRtf(documentWith(place, "")));
    }
  });

  it("refuses every refused word and destination, a value outside an entry's values, and anything not in the table", async () => {
    const refusals: Array<[string, string]> = [];
    for (const [word, entry] of entries) {
      const { inside, outside } = samples(entry.values);
      if (entry.standing === "refused") for (const param of inside) refusals.push([`\\${word}${param ?? ""}`, documentWith(entry.place, `\\${word}${param ?? ""} `)]);
      else if (outside !== null) refusals.push([`\\${word}${outside}`, documentWith(entry.place, `\\${word}${outside} `)]);
    }
    for (const [word, destination] of RTF_DESTINATIONS) {
      if (destination.standing === "refused") refusals.push([word, documentWith(destination.place, `{\\*\\${word} x}`)]);
    }
    refusals.push(
      ["a control word not in the table", documentWith("text", "\\quenfallunknown ")],
      ["a control word of 32 letters, not damaged but unknown", documentWith("text", `\\${"a".repeat(32)} `)],
      ["a destination not in the table", documentWith("document", "{\\*\\quenfallunknown words}")],
      ["an unstarred group not in the table", documentWith("text", "{\\quenfallunknown words}")],
      ["a value not in the table", documentWith("text", "\\fs0 ")],
      ["a control symbol not in the table", documentWith("text", "\\|")],
      ["a word not in the table in the information group", documentWith("information", "\\quenfallunknown1 ")],
      ["a word not in the table in the font table", documentWith("font table", "\\quenfallunknown ")],
      ["a word not in the table in a group carried whole", documentWith("riding", "\\quenfallunknown ")],
      ["a destination not in the table in a group carried whole", documentWith("riding", "{\\*\\quenfallunknown x}")],
      ["a refused destination in a group carried whole", documentWith("riding", "{\\*\\pict x}")],
      ["a word that stands only in a group carried whole, in the text", documentWith("text", "\\pgdsc0 ")],
      ["a group that stands only in a group carried whole, in the text", documentWith("text", "{\\pntxta .}")],
      ["a word that places a style, in the text", documentWith("text", "\\sbasedon0 ")],
      ["a list that shows its numbers", documentWith("paragraph", "\\ls1 ").replace("\\levelnfc255", "\\levelnfc0")],
      ["a list's label without a list", documentWith("paragraph", "{\\listtext\\pard\\plain \\tab}")],
      ["a group carried whole after the text, with text after it", documentWith("text", "").replace("\\par\n\\pard Second", "\\par\n{\\*\\themedata 504b}\\pard Second")],
    );
    for (const [name, rtf] of refusals) {
      // A Unicode escape wider than 16 bits is not RTF at all.
      // The reader itself, not the raw-text check before it, refuses each.
      await expect(readModel(rtf), name).rejects.toThrow(name === "\\u65536" ? NOT_RTF : UNKEEPABLE_RTF);
      await expect(fromRTF(rtf), name).rejects.toThrow();
    }
    // The same documents are still shown by a preview, which refuses only damaged RTF and binary data.
    for (const [name, rtf] of refusals) if (!/^\\(?:u\d|bin)/.test(name)) expect(() => renderRtf(rtf, true), name).not.toThrow();
  });

  it("lists each word once, so no entry hides another", () => {
    const words = RTF_WORD_ENTRIES.map(([word]) => word);
    expect(words.filter((word, at) => words.indexOf(word) !== at)).toEqual([]);
  });

  it("gives every harmless and refused entry a reason", () => {
    const reasons = [...entries.map(([, entry]) => entry), ...RTF_DESTINATIONS.values()]
      .filter((entry) => entry.standing !== "kept")
      .map((entry) => entry.why);
    expect(reasons.filter((why) => why.trim().length < 10)).toEqual([]);
  });
});

describe("control characters", () => {
  it.each([
    ["NUL", "a\\'00b"],
    ["0x01", "a\\'01b"],
    ["ESC", "a\\'1bb"],
    ["a control character written as \\u", "a\\u27?b"],
    ["a raw control byte", "a\u0001b"],
  ])("refuses %s in the editor and leaves it out of the preview", async (_name, body) => {
    const rtf = `{\\rtf1\\ansi ${body}\\par}`;
    await expect(fromRTF(rtf)).rejects.toThrow(UNKEEPABLE_RTF);
    expect(textOf(renderRtf(rtf, true))).toBe("ab");
  });

  it("keeps a tab, which is text", async () => {
    const rtf = "{\\rtf1\\ansi a\\tab b\\par}";
    expect(JSON.stringify(await fromRTF(rtf))).toContain("a\\tb");
  });
});

function textOf(html: string): string {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  for (const lineBreak of holder.querySelectorAll("br")) lineBreak.replaceWith("\n");
  return [...holder.querySelectorAll("p")].map((p) => p.textContent).join("\n");
}

describe("the preview of a refused file shows every word", () => {
  const shownText = async (body: string): Promise<string> => {
    const rtf = `{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Georgia;}}${body}}`;
    await expect(fromRTF(rtf)).rejects.toThrow(UNKEEPABLE_RTF);
    const shown = await shownRTF(rtf);
    expect(typeof shown).toBe("string");
    return textOf(shown as string);
  };

  it.each([
    ["a hyperlink's text", '{\\pard See {\\field{\\*\\fldinst HYPERLINK "https://example.com"}{\\fldrslt the site}} now.\\par}', "See the site now."],
    [
      "a page number and a date field's results",
      "{\\pard Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}} on {\\field{\\*\\fldinst DATE \\\\@ \"d MMMM yyyy\"}{\\fldrslt 4 May 2024}}.\\par}",
      "Page 3 on 4 May 2024.",
    ],
    [
      "a text box's text and not its settings",
      "{\\pard Box: {\\shp{\\*\\shpinst\\shpleft0\\shptop0{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt \\pard inside\\par}}{\\shprslt{\\*\\do fallback}}} after.\\par}",
      "Box: inside\n after.",
    ],
    ["a bookmark's text", "{\\pard {\\*\\bkmkstart here}Marked{\\*\\bkmkend here} text.\\par}", "Marked text."],
  ])("%s", async (_name, body, text) => {
    expect(await shownText(body)).toBe(text);
  });

  it("shows the words of footnotes, endnotes, comments, headers and footers in their places, each marked, and no tracked deletion", async () => {
    const body =
      "{\\header \\pard\\plain Running head\\par}{\\footerr \\pard\\plain Page foot\\par}\n" +
      "\\pard\\plain Body with a note{\\super\\chftn}{\\footnote \\pard\\plain {\\super\\chftn} A footnote.}, an endnote" +
      "{\\super\\chftn}{\\footnote\\ftnalt \\pard\\plain {\\super\\chftn} An endnote\\par in two paragraphs.}, a comment" +
      "{\\*\\atnid AL}{\\*\\atnauthor Ann Lee}\\chatn{\\*\\annotation{\\*\\atnref 1}\\pard\\plain A comment.}" +
      " and {\\deleted\\revauthdel1 gone words }kept words.\\par";
    expect(await shownText(body)).toBe(
      "Header: Running head\nFooter: Page foot\n" +
        "Body with a note[Footnote: A footnote.], an endnote[Endnote: An endnote\nin two paragraphs.], a comment[Comment: A comment.] and kept words.",
    );
    // The labels are the preview's own text, not markup from the file.
    const shown = (await shownRTF(`{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Georgia;}}${body}}`)) as string;
    const holder = document.createElement("div");
    holder.innerHTML = shown;
    expect([...holder.querySelectorAll("small")].map((label) => label.textContent)).toEqual([
      "Header: ", "Footer: ", "[Footnote: ", "]", "[Endnote: ", "]", "[Comment: ", "]",
    ]);
  });
});

// Files in the shape other editors write, by hand.
describe("files in the shape other editors write", () => {
  // LibreOffice's own RTF of a page of notes (from HTML and from its own format), and of a richer
  // document; a file in the shape Word writes; two of TextEdit's (tests/fixtures/rtf-features/README.md).
  it.each([
    ["libreoffice-notes-html.rtf", "Harbour notes", { fontFamily: "Liberation Sans Unicode MS", fontSize: "24pt" }],
    ["libreoffice-notes-odt.rtf", "Harbour notes", { fontFamily: "Liberation Sans", fontSize: "18pt" }],
    ["libreoffice-rich-odt.rtf", "still to check", { backgroundColor: "rgb(255, 255, 0)" }],
    ["word-note.rtf", "Notes for chapter three", { fontFamily: "Calibri Light", fontSize: "16pt", color: "rgb(47, 84, 150)" }],
    ["textedit-pardeftab.rtf", "long and grey", { fontFamily: "Helvetica-Bold", fontSize: "12pt" }],
    ["textedit-strike.rtf", "the storm scene", { fontFamily: "Helvetica", fontSize: "12pt" }],
  ])("opens %s for editing, shows its look and writes it back the same", async (name, words, look) => {
    const rtf = readFileSync(`${__dirname}/../fixtures/rtf-features/${name}`, "latin1");
    const read = await readModel(rtf);
    const blocks = read.content as Array<{ attrs: Record<string, unknown>; content?: Array<{ text: string; marks?: Array<{ type: string; attrs?: Record<string, unknown> }> }> }>;
    const block = blocks.find((candidate) => candidate.content?.some((node) => node.text.includes(words)))!;
    const node = block.content!.find((candidate) => candidate.text.includes(words))!;
    // The run's own text style, or the paragraph's look it takes.
    const style = node.marks?.find((mark) => mark.type === "textStyle")?.attrs ?? block.attrs;
    expect(style).toMatchObject(look);
    expect(await readModel(visiblePart(await toRTF(await fromRTF(rtf))))).toEqual(read);
  });

  it.each([
    [
      "a macOS editor's, with its A4 page and a tab stop on every paragraph",
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fnil\\fcharset0 Helvetica;}\n{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n\\pard\\tx566\\tx1133\\tx1700\\pardirnatural\\partightenfactor0\n\n\\f0\\fs24 \\cf0 One line.\\\nTwo.}",
      "One line.",
    ],
    [
      "a small Windows editor's, with its languages",
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Hello there.\\par\n}",
      "Hello there.",
    ],
  ])("keeps %s and writes it back the same, and its preview shows its words", async (_name, rtf, words) => {
    const read = await readModel(rtf);
    expect(JSON.stringify(read)).toContain(words);
    expect(await readModel(visiblePart(await toRTF(await fromRTF(rtf))))).toEqual(read);
    expect(textOf(renderRtf(rtf, true))).toContain(words);
  });

  it("refuses a style-sheet writer's whose paragraphs leave their styles' look (alignment, space before) to the style sheet, and its preview shows its words", async () => {
    const rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Georgia;}}{\\stylesheet{\\s0 Normal;}{\\s1\\qc\\sb240\\b\\fs32 Heading;}{\\s2\\li720\\i\\lang2057 Quotation;}}\n\\pard\\plain\\s1 Title\\par\\pard\\plain\\s2 Quoted.\\par}";
    await expect(fromRTF(rtf)).rejects.toThrow(UNKEEPABLE_RTF);
    expect(textOf(renderRtf(rtf, true))).toBe("Title\nQuoted.");
  });
});
