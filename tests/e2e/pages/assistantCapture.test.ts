// The assistant's capture and plain-text apply in Chromium: a selection made in the page
// across bold text and a writing tag becomes runs with their marks; edits put into a
// plain-text reference's text area are one native edit that fires an input event, undoes
// in one step apart from the typing after it, and works while the area is read-only.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, pageWithModules } from "./harness";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchChromium();
  page = await pageWithModules(
    browser,
    [
      `import { Editor } from "@tiptap/core";`,
      `import { editorExtensions } from "./src/editor/extensions";`,
      `import { captureBlocks } from "./src/assistant/capture";`,
      `import { selectionRange } from "./src/assistant/assistantHost";`,
      `import { insertIntoTextArea } from "./src/assistant/editApply";`,
      `Object.assign(window as any, { Editor, editorExtensions, captureBlocks, selectionRange, insertIntoTextArea });`,
    ],
    '<div id="editor"></div><textarea id="area" cols="60" rows="4"></textarea>',
  );
});

afterAll(async () => {
  await browser?.close();
});

describe("capture of the page's selection", () => {
  it("takes a selection from inside a bold word, over a writing tag, into the next paragraph", async () => {
    const blocks = await page.evaluate(() => {
      const w = window as any;
      const editor = new w.Editor({
        element: document.getElementById("editor"),
        extensions: w.editorExtensions(),
        content: {
          type: "doc",
          content: [
            {
              type: "paragraph",
              content: [
                { type: "text", text: "The " },
                { type: "text", text: "brave", marks: [{ type: "bold" }] },
                { type: "text", text: " knight " },
                { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "scene" } },
                { type: "text", text: "rode on." },
              ],
            },
            { type: "paragraph", content: [{ type: "text", text: "Next day came." }] },
          ],
        },
      });
      const bold = editor.view.dom.querySelector("strong").firstChild as Text;
      const next = editor.view.dom.querySelectorAll("p")[1].firstChild as Text;
      const range = document.createRange();
      range.setStart(bold, 2);
      range.setEnd(next, 4);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      const captured = w.captureBlocks(editor.state.doc, true, w.selectionRange(editor));
      editor.destroy();
      return captured.map((b: any) => [b.text, b.marks]);
    });
    expect(blocks).toEqual([
      ["ave", '[{"type":"bold"}]'],
      [" knight ", "[]"],
      ["rode on.", "[]"],
      ["Next", "[]"],
    ]);
  });
});

describe("insertIntoTextArea", () => {
  it("replaces only the changed part as one undo step, with an input event, in a read-only area", async () => {
    const result = await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.value = "The house stood.\nGulls cried.";
      area.readOnly = true;
      const inputs: string[] = [];
      area.addEventListener("input", (event) => inputs.push((event as InputEvent).inputType));
      const done = (window as any).insertIntoTextArea(area, "The houses stood.\nGulls cried.");
      return { done, value: area.value, readOnly: area.readOnly, inputs };
    });
    expect(result).toEqual({ done: true, value: "The houses stood.\nGulls cried.", readOnly: true, inputs: ["insertText"] });

    await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.readOnly = false;
      area.focus();
      area.setSelectionRange(area.value.length, area.value.length);
    });
    await page.keyboard.type(" Later.");
    const value = () => page.evaluate(() => (document.getElementById("area") as HTMLTextAreaElement).value);
    expect(await value()).toBe("The houses stood.\nGulls cried. Later.");
    await page.keyboard.press("Control+z");
    expect(await value()).toBe("The houses stood.\nGulls cried.");
    await page.keyboard.press("Control+z");
    expect(await value()).toBe("The house stood.\nGulls cried.");
  });

  it("deletes a range and reports a change it could not make", async () => {
    const result = await page.evaluate(() => {
      const area = document.getElementById("area") as HTMLTextAreaElement;
      area.value = "Keep this. Drop this.";
      const deleted = (window as any).insertIntoTextArea(area, "Keep this.");
      const afterDelete = area.value;
      area.disabled = true;
      const again = (window as any).insertIntoTextArea(area, "Keep this!");
      return { deleted, afterDelete, again, value: area.value, disabled: area.disabled };
    });
    expect(result).toEqual({ deleted: true, afterDelete: "Keep this.", again: true, value: "Keep this!", disabled: true });
  });
});
