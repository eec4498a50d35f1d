import { describe, expect, it } from "vitest";
import { getSchema } from "@tiptap/core";
import { editorExtensions } from "../../web/src/editor/extensions";
import { BUILD_NODES, documentFromJSON } from "../../web/src/editor/documentSteps";
import type { EditorNode } from "../../web/src/records";

const schema = getSchema(editorExtensions());
const ID = "11111111-1111-4111-8111-111111111111";

describe("a long document built from its JSON in steps", { timeout: 30_000 }, () => {
  it("gives exactly the node nodeFromJSON gives, pausing as it goes, with runs alike sharing their marks", async () => {
    const styled: EditorNode["marks"] = [{ type: "textStyle", attrs: { fontFamily: "Arial", fontSize: "12pt", color: null, backgroundColor: null, lineHeight: null } }, { type: "bold" }];
    const paragraph = (n: number): EditorNode => ({
      type: "paragraph",
      attrs: { textAlign: "justify", textIndent: "36pt", paragraphSpacing: "7.2pt" },
      content: [
        { type: "text", text: `Run ${n} `, marks: styled },
        { type: "text", text: "and ", marks: [{ type: "italic" }] },
        // Alike marks side by side: one text, as nodeFromJSON joins them.
        { type: "text", text: "joined ", marks: [{ type: "italic" }] },
        { type: "hardBreak" },
        { type: "writingTag", attrs: { id: ID, remark: "r" } },
        { type: "text", text: "plain" },
      ],
    });
    const json: EditorNode = {
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Title", marks: styled }] },
        ...Array.from({ length: 4_000 }, (_, n) => paragraph(n)),
        { type: "bulletList", content: [{ type: "listItem", content: [paragraph(-1)] }] },
        { type: "paragraph" },
      ],
    };
    let pauses = 0;
    const built = await documentFromJSON(schema, json, async () => {
      pauses += 1;
    });
    const expected = schema.nodeFromJSON(json);
    expect(built.eq(expected)).toBe(true);
    expect(built.toJSON()).toEqual(expected.toJSON());
    expect(pauses).toBeGreaterThanOrEqual(Math.floor((4_000 * 7) / BUILD_NODES));
    expect(built.child(1).child(0).marks[0]).toBe(built.child(3_000).child(0).marks[0]);
    // A short document, or one without content, is built in one go.
    for (const small of [{ type: "doc", content: [paragraph(1)] }, { type: "doc", content: [{ type: "paragraph" }] }]) {
      pauses = 0;
      expect((await documentFromJSON(schema, small, async () => void (pauses += 1))).eq(schema.nodeFromJSON(small))).toBe(true);
      expect(pauses).toBe(0);
    }
  });

  it.each<[string, EditorNode]>([
    ["an unknown mark", { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "x", marks: [{ type: "glitter" }] }] }] }],
    ["an unknown node", { type: "doc", content: [{ type: "sidebar", content: [] }] }],
    ["an empty text", { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "", marks: [] }] }] }],
    ["text at the top level", { type: "doc", content: [{ type: "paragraph" }, { type: "text", text: "loose", marks: [] }] }],
    ["a block inside a paragraph", { type: "doc", content: [{ type: "paragraph", content: [{ type: "paragraph" }] }] }],
    ["a mark twice on one text", { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "x", marks: [{ type: "bold" }, { type: "bold" }] }] }] }],
    ["a document without blocks", { type: "doc", content: [] }],
  ])("refuses %s, as nodeFromJSON with check does", async (_, json) => {
    expect(() => schema.nodeFromJSON(json).check()).toThrow();
    await expect(documentFromJSON(schema, json, async () => {})).rejects.toThrow();
  });
});
