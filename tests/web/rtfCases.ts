// Documents with the attribute values the editor writes, shared by the converter's tests and
// the cross-check against the core's writer.
import type { EditorNode } from "../../web/src/records";

const text = (value: string, marks?: unknown[]): EditorNode => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });
const paragraph = (attrs: Record<string, unknown> | null, ...content: EditorNode[]): EditorNode => ({
  type: "paragraph",
  attrs: attrs ?? { textAlign: null, lineHeight: null, textIndent: null, fontFamily: null, fontSize: null, paragraphSpacing: null },
  content,
});
const manuscript = {
  textAlign: "left",
  lineHeight: "2",
  textIndent: "36pt",
  fontFamily: "Times New Roman",
  fontSize: "12pt",
  paragraphSpacing: "0pt",
};
const style = (attrs: Record<string, unknown>) => ({
  type: "textStyle",
  attrs: { fontFamily: null, fontSize: null, color: null, backgroundColor: null, lineHeight: null, ...attrs },
});

/** Named documents as the editor would save them (tags already stripped). */
export const EDITOR_DOCUMENTS: Array<[string, EditorNode]> = [
  ["empty document", { type: "doc", content: [] }],
  ["one empty paragraph", { type: "doc", content: [paragraph(null)] }],
  [
    "manuscript paragraphs",
    {
      type: "doc",
      content: [
        paragraph(manuscript, text("It was a dark and stormy night.", [style({ fontFamily: "Times New Roman", fontSize: "12pt" })])),
        paragraph({ ...manuscript, textAlign: "center", lineHeight: "1.15", textIndent: "0pt" }, text("* * *")),
        paragraph({ ...manuscript, textAlign: "justify", lineHeight: "1.5", textIndent: "18pt", paragraphSpacing: "12pt", fontFamily: "Georgia", fontSize: "14pt" }, text("Justified.")),
        paragraph({ ...manuscript, textAlign: "right", lineHeight: "3", textIndent: "144pt", fontFamily: "Courier New", fontSize: "36pt" }, text("Right.")),
        paragraph({ ...manuscript, leftIndent: "36pt", textIndent: "-18pt" }, text("Hanging.")),
        { type: "bulletList", content: [{ type: "listItem", content: [paragraph({ ...manuscript, leftIndent: "0.5em", textIndent: null }, text("Indented item."))] }] },
      ],
    },
  ],
  [
    "headings of every level",
    {
      type: "doc",
      content: [1, 2, 3, 4, 5, 6].map((level) => ({
        type: "heading",
        attrs: { level, textAlign: level === 1 ? "center" : null, lineHeight: null, textIndent: null, fontFamily: null, fontSize: null, paragraphSpacing: null },
        content: [text(`Heading ${level}`)],
      })),
    },
  ],
  [
    "marks and colours",
    {
      type: "doc",
      content: [
        paragraph(
          null,
          text("bold ", [{ type: "bold" }]),
          text("italic ", [{ type: "italic" }]),
          text("under ", [{ type: "underline" }]),
          text("struck ", [{ type: "strike" }]),
          text("all ", [{ type: "bold" }, { type: "italic" }, { type: "underline" }, { type: "strike" }]),
          text("code ", [{ type: "code" }]),
          text("red ", [style({ color: "#ff0000" })]),
          text("same red ", [style({ color: "rgb(255, 0, 0)" })]),
          text("marked ", [style({ backgroundColor: "#FFFF00", color: "rgba(10, 20, 30, 0.5)" })]),
          text("arial ", [style({ fontFamily: "Arial", fontSize: "18pt" })]),
          text("px", [style({ fontSize: "16px" })]),
        ),
      ],
    },
  ],
  [
    "lists, quotes, rules, breaks and code",
    {
      type: "doc",
      content: [
        { type: "bulletList", content: [{ type: "listItem", content: [paragraph(null, text("Milk")), paragraph(null, text("more"))] }] },
        {
          type: "orderedList",
          attrs: { start: 3, type: null },
          content: [
            { type: "listItem", content: [paragraph(null, text("three"))] },
            { type: "listItem", content: [paragraph(null, text("four")), { type: "bulletList", content: [{ type: "listItem", content: [paragraph(null, text("nested"))] }] }] },
          ],
        },
        { type: "orderedList", attrs: { start: 1, type: null }, content: [{ type: "listItem", content: [paragraph(null, text("one"))] }] },
        { type: "blockquote", content: [paragraph(null, text("Quoted")), { type: "blockquote", content: [paragraph(null, text("deeper"))] }] },
        { type: "horizontalRule" },
        paragraph(null, text("line one"), { type: "hardBreak" }, text("line two")),
        { type: "codeBlock", attrs: { language: null }, content: [text("let x = {a: 1};\n\tdone")] },
      ],
    },
  ],
  [
    "text that needs escaping",
    {
      type: "doc",
      content: [
        paragraph(null, text("Back\\slash {braces} tab\there")),
        paragraph(null, text("caf\u00e9 \u2014 \u201cquoted\u201d \u2026 \u2122 \u00ff\u007f")),
        paragraph(null, text("emoji \u{1F600} \u{1F327} Greek \u03b1\u03b2 Russian \u0436 Japanese \u65e5\u672c")),
      ],
    },
  ],
];
