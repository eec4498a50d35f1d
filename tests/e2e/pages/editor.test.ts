// The main editor, the formatting toolbar and the tag popup in Chromium, on a page that wires
// them as the shell does (editor-page/). Typing, keys, clipboard and focus are real here.
import { createServer, type Server } from "node:http";
import { copyFile, mkdtemp, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY, launchChromium } from "./harness";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../../web");
const ID_A = "11111111-1111-4111-8111-111111111111";

let dir: string;
let server: Server;
let origin: string;
let browser: Browser;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  dir = await mkdtemp(path.join(tmpdir(), "quenfall-editor-page-"));
  // esbuild is web/'s own package; load it from there.
  const { build } = createRequire(path.join(web, "package.json"))("esbuild") as {
    build(options: Record<string, unknown>): Promise<unknown>;
  };
  await build({ entryPoints: [path.join(here, "editor-page/entry.ts")], bundle: true, format: "esm", outfile: path.join(dir, "entry.js"), logLevel: "warning" });
  await build({
    entryPoints: ["base", "library", "workspace"].map((name) => path.join(web, `src/styles/${name}.css`)),
    bundle: true,
    outdir: dir,
    logLevel: "warning",
  });
  await copyFile(path.join(here, "editor-page/index.html"), path.join(dir, "index.html"));
  server = createServer(async (request, response) => {
    const name = path.basename(new URL(request.url ?? "/", "http://127.0.0.1").pathname) || "index.html";
    try {
      const body = await readFile(path.join(dir, name));
      const type = name.endsWith(".js") ? "text/javascript" : name.endsWith(".css") ? "text/css" : "text/html";
      response.writeHead(200, { "Content-Type": `${type}; charset=utf-8`, "Content-Security-Policy": CONTENT_SECURITY_POLICY });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  page = await context.newPage();
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    // Failed loads are reported with their address below.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico") problems.push(`${response.status()} for ${url.pathname}`);
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => "fixture" in window);
});

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** Shows a document of paragraphs (or JSON) in the editor, editable, with the caret at its end. */
async function show(content: unknown): Promise<void> {
  await page.evaluate(async (content) => {
    const f = (window as any).fixture;
    f.showDocument(f.editor, content);
    f.setEditorEditable(f.editor, true);
    f.editor.commands.focus("end");
    // The editor takes focus a frame later, even when it has it already (from the test
    // before): a popup opened before that frame would lose the focus to it.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, content);
  await page.waitForFunction(() => (window as any).fixture.editor.view.hasFocus());
}
const paragraphs = (...texts: string[]) => ({
  type: "doc",
  content: texts.map((text) => ({ type: "paragraph", content: text ? [{ type: "text", text }] : [] })),
});
const text = () => page.evaluate(() => (window as any).fixture.editor.getText() as string);
const json = () => page.evaluate(() => JSON.stringify((window as any).fixture.editor.getJSON()));
const tagIds = () =>
  page.evaluate(() => {
    const ids: string[] = [];
    (window as any).fixture.editor.state.doc.descendants((node: any) => {
      if (node.type.name === "writingTag") ids.push(node.attrs.id);
    });
    return ids;
  });
const editorFocused = () => page.evaluate(() => document.activeElement === (window as any).fixture.editor.view.dom);

beforeEach(async () => {
  await page.keyboard.press("Escape");
});

describe("the main editor in Chromium", () => {
  it("starts read-only and labelled, and types once a document is shown", async () => {
    const attrs = await page.evaluate(() => {
      const dom = (window as any).fixture.editor.view.dom as HTMLElement;
      return [dom.getAttribute("contenteditable"), dom.getAttribute("aria-label"), dom.getAttribute("spellcheck")];
    });
    expect(attrs).toEqual(["false", "Manuscript editor", "true"]);
    await show(paragraphs("Chapter one."));
    const editsBefore = await page.evaluate(() => (window as any).fixture.edits.length);
    await page.keyboard.type(" The tide turned.");
    expect(await text()).toBe("Chapter one. The tide turned.");
    expect(await page.evaluate(() => (window as any).fixture.edits.length)).toBeGreaterThan(editsBefore);
  });

  it("takes a typed letter into the document after the frame that shows it, and at once for whatever asks first", async () => {
    await show(paragraphs("Rain"));
    // Seen from the letter's input event on: whether the edit has followed, then what a read of the state has.
    const watch = (read: boolean) =>
      page.evaluate((read) => {
        const f = (window as any).fixture;
        const before = f.edits.length;
        const w = window as any;
        w.__typed = null;
        addEventListener("input", () => queueMicrotask(() => {
          const edited = f.edits.length - before;
          w.__typed = read ? [edited, f.editor.state.doc.textContent, f.edits.length - before] : [edited];
          const wait = () => (f.edits.length > before ? w.__typed.push(f.edits.length - before) : setTimeout(wait, 5));
          if (!read) wait();
        }), { capture: true, once: true });
      }, read);
    const seen = async (length: number) => {
      await page.waitForFunction((length) => (window as any).__typed?.length === length, length);
      return page.evaluate(() => (window as any).__typed);
    };
    await watch(true);
    await page.keyboard.type("s");
    expect(await seen(3)).toEqual([0, "Rains", 1]);
    // Left alone, the letter is taken in a moment later (after the frame that shows it).
    await watch(false);
    await page.keyboard.type("!");
    expect(await seen(2)).toEqual([0, 1]);
    expect(await text()).toBe("Rains!");
  });

  it("leaves a typed letter unread by the caret's scroll at the frame when the caret is in view", async () => {
    await show(paragraphs("Rain"));
    await page.evaluate(() => {
      const f = (window as any).fixture;
      const w = window as any;
      const before = f.edits.length;
      w.__atFrame = null;
      addEventListener("input", () => queueMicrotask(() => {
        // A transaction just before asked for the caret to be scrolled into view at the frame.
        f.editor.view.someProp("handleScrollToSelection", (scroll: (view: unknown) => boolean) => scroll(f.editor.view));
        requestAnimationFrame(() => (w.__atFrame = f.edits.length - before));
      }), { capture: true, once: true });
    });
    await page.keyboard.type("s");
    await page.waitForFunction(() => (window as any).__atFrame !== null);
    expect(await page.evaluate(() => (window as any).__atFrame)).toBe(0);
    expect(await text()).toBe("Rains");
  });

  it("undoes with Ctrl+Z within a document, never back into the one shown before", async () => {
    await show(paragraphs("Document A"));
    await page.keyboard.type(" typed");
    await page.keyboard.press("Control+z");
    expect(await text()).toBe("Document A");
    await page.keyboard.type(" again");
    await show(paragraphs("Document B"));
    for (let i = 0; i < 4; i += 1) await page.keyboard.press("Control+z");
    expect(await text()).toBe("Document B");
    await page.click("#undo");
    expect(await text()).toBe("Document B");
  });

  it("leaves Ctrl+Shift+B and Ctrl+Shift+S to the shell; Ctrl+B is bold", async () => {
    await show(paragraphs("Keys"));
    await page.keyboard.press("Shift+Home");
    const before = await json();
    await page.keyboard.press("Control+Shift+B");
    await page.keyboard.press("Control+Shift+S");
    expect(await json()).toBe(before);
    await page.keyboard.press("Control+b");
    expect(await page.evaluate(() => (window as any).fixture.editor.isActive("bold"))).toBe(true);
  });

  it("runs toolbar buttons on the selection without taking the focus", async () => {
    await show(paragraphs("Select these words"));
    await page.keyboard.press("Shift+Home");
    await page.click("#italic");
    await page.click("#align-right");
    expect(await editorFocused()).toBe(true);
    const state = await page.evaluate(() => {
      const editor = (window as any).fixture.editor;
      const { from, to } = editor.state.selection;
      return { from, to, italic: editor.isActive("italic"), align: editor.getJSON().content[0].attrs.textAlign };
    });
    expect(state).toEqual({ from: 1, to: 19, italic: true, align: "right" });
    expect(await page.getAttribute("#italic", "aria-pressed")).toBe("true");
    expect(await page.getAttribute("#align-right", "aria-pressed")).toBe("true");
    await page.selectOption("#font-size", "18pt");
    expect(await editorFocused()).toBe(true);
    expect(await page.inputValue("#font-size")).toBe("18pt");
    // The size is taken from the page's computed style where no mark sets it: 18px is 13.5pt.
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => (document.getElementById("font-size") as HTMLSelectElement).selectedOptions[0]?.textContent)).toBe("18");
  });

  it("adds a tag with Ctrl+Alt+T, edits its remark in the popup and returns with Escape", async () => {
    await show(paragraphs("A harbour scene"));
    await page.keyboard.press("Control+Alt+t");
    const [id] = await tagIds();
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(await page.isVisible("#tag-popup")).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("tag-remark");
    await page.keyboard.type("Storm arrives");
    expect(await page.getAttribute(`[data-writing-tag="${id}"]`, "aria-label")).toBe("Writing tag: Storm arrives");
    expect(await text()).toBe("A harbour scene");
    // The popup sits below the tag and inside the window.
    const [tag, box] = await Promise.all([page.locator(".writing-tag").boundingBox(), page.locator("#tag-popup").boundingBox()]);
    expect(box!.y).toBeCloseTo(tag!.y + tag!.height + 8, 0);
    await page.screenshot({ path: path.join(tmpdir(), "quenfall-tag-popup.png"), clip: { x: 0, y: 0, width: 800, height: 500 } });
    await page.keyboard.press("Escape");
    expect(await page.isVisible("#tag-popup")).toBe(false);
    expect(await editorFocused()).toBe(true);
  });

  it("opens a focused tag's popup with Enter or Space, leaving the text as it was", async () => {
    await show({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Before " }, { type: "writingTag", attrs: { id: ID_A, remark: "note" } }, { type: "text", text: " after" }] }] });
    const before = await json();
    for (const key of ["Enter", " "]) {
      await page.focus(".tiptap .writing-tag");
      await page.keyboard.press(key === " " ? "Space" : key);
      expect(await page.isVisible("#tag-popup")).toBe(true);
      expect(await page.inputValue("#tag-remark")).toBe("note");
      expect(await page.evaluate(() => document.activeElement?.id)).toBe("tag-remark");
      expect(await json()).toBe(before);
      await page.keyboard.press("Escape");
    }
    // A click opens it too.
    await page.click(".tiptap .writing-tag");
    expect(await page.isVisible("#tag-popup")).toBe(true);
    expect(await json()).toBe(before);
  });

  it("gives a tag copied and pasted into the same document a new id", async () => {
    await show({
      type: "doc",
      content: [
        { type: "paragraph", content: [{ type: "text", text: "Before " }, { type: "writingTag", attrs: { id: ID_A, remark: "kept" } }, { type: "text", text: " after" }] },
        { type: "paragraph", content: [{ type: "text", text: "End" }] },
      ],
    });
    await page.evaluate(() => (window as any).fixture.editor.commands.setTextSelection({ from: 6, to: 11 }));
    await page.keyboard.press("Control+c");
    await page.evaluate(() => (window as any).fixture.editor.commands.setTextSelection(1));
    await page.keyboard.press("Control+v");
    // The clipboard is read asynchronously.
    await page.waitForFunction(() => (window as any).fixture.editor.view.dom.querySelectorAll(".writing-tag").length === 2);
    const ids = await tagIds();
    expect(ids).toHaveLength(2);
    expect(ids.filter((id) => id === ID_A)).toHaveLength(1);
    // The tag pasted at the start is the copy; the original, now second, kept its id.
    expect(ids[1]).toBe(ID_A);
    expect(ids[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/);
  });

  it("keeps the kit's rules without one a change of focus or of a selected node restyles every block with", async () => {
    await show({ type: "doc", content: [{ type: "horizontalRule" }, { type: "paragraph", content: [{ type: "text", text: "After the rule." }] }] });
    const sheets = await page.evaluate(() => {
      const dom = (window as any).fixture.editor.view.dom as HTMLElement;
      const wide: string[] = [];
      for (const sheet of [...document.styleSheets]) {
        for (const rule of [...sheet.cssRules]) {
          // A class the kit switches on the root, ahead of a descendant combinator (or anywhere).
          const selector = (rule as CSSStyleRule).selectorText ?? "";
          if (/ProseMirror-hideselection|ProseMirror-focused\s+[^>\s]/.test(selector)) wide.push(selector);
        }
      }
      const style = getComputedStyle(dom);
      return { injected: document.querySelectorAll("style[data-tiptap-style]").length, wide, whiteSpace: style.whiteSpace, ligatures: style.fontVariantLigatures };
    });
    expect(sheets).toEqual({ injected: 0, wide: [], whiteSpace: "break-spaces", ligatures: "none" });
    // Left from the paragraph's start selects the rule, then puts the cursor in the gap before it.
    await page.evaluate(() => (window as any).fixture.editor.commands.setTextSelection(2));
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    const gap = () =>
      page.evaluate(() => {
        const cursor = document.querySelector(".tiptap .ProseMirror-gapcursor");
        return cursor ? getComputedStyle(cursor).display : "absent";
      });
    expect(await gap()).toBe("block");
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    expect(await gap()).toBe("none");
  });

  it("draws the toolbar and the editor without page errors", async () => {
    await show({
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Chapter Two" }] },
        { type: "paragraph", attrs: { textIndent: "2em", lineHeight: "2" }, content: [{ type: "text", text: "The harbour lay quiet " }, { type: "writingTag", attrs: { id: ID_A, remark: "Quiet harbour" } }, { type: "text", text: " under the fog." }] },
      ],
    });
    const shot = path.join(tmpdir(), "quenfall-editor-toolbar.png");
    await page.locator(".writing").screenshot({ path: shot });
    // A tag is a small chip, whatever the paragraph's first-line indent.
    const chip = await page.locator(".tiptap .writing-tag").boundingBox();
    expect(chip!.width).toBeLessThan(32);
    expect(problems).toEqual([]);
  });
});
