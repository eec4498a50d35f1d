// The pages' one sanitiser over hostile markup, in Chromium: what each configuration keeps,
// exactly, as a real engine parses it (DOMPurify does the work; the page unit tests' DOM
// cannot run it faithfully).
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
      `import { sanitizeMirror, sanitizePreview, sanitizeRtfPreview } from "./src/sanitize";`,
      `Object.assign(window as any, { sanitizeMirror, sanitizePreview, sanitizeRtfPreview });`,
    ],
    '<div id="holder"></div>',
  );
});

afterAll(async () => {
  await browser?.close();
});

/** What a configuration keeps of `markup`, as the markup of the fragment it answers. */
const kept = (use: "sanitizePreview" | "sanitizeMirror" | "sanitizeRtfPreview", markup: string): Promise<string> =>
  page.evaluate(([name, text]) => {
    const holder = document.createElement("div");
    holder.append((window as any)[name](text));
    return holder.innerHTML;
  }, [use, markup] as const);

describe("preview configuration", () => {
  it.each([
    // Labels, form owners, lists and invokers name the page's own controls: only their text stays.
    ['<label for="reference-delete-confirm">Delete</label>', "Delete"],
    ['<p><label for="reference-reload-confirm" form="x">Reload</label> now</p>', "<p>Reload now</p>"],
    ['<button form="reference-manage-form" formaction="x">Send</button>', "Send"],
    ['<input list="datalist" form="f" value="v"><output for="a b">o</output>', "o"],
    ['<button popovertarget="reference-context-menu" popovertargetaction="show">Menu</button>', "Menu"],
    ['<button commandfor="reference-delete-dialog" command="show-modal">Ask</button>', "Ask"],
    ['<span interestfor="x" anchor="y" itemref="z" itemscope="">I</span>', "<span>I</span>"],
    ['<table><tr><th id="h">H</th></tr><tr><td headers="h" colspan="2" rowspan="3">C</td></tr></table>',
      '<table><tbody><tr><th>H</th></tr><tr><td colspan="2" rowspan="3">C</td></tr></tbody></table>'],
    ['<p aria-controls="preview" aria-owns="reference-list" role="button" tabindex="0" id="edit-reference" class="notice error">A</p>',
      "<p>A</p>"],
    // Attributes for reading stay.
    ['<p lang="fr" dir="rtl" title="t">B</p><ol start="3" reversed=""><li>x</li></ol><abbr title="e.g.">eg</abbr>',
      '<p lang="fr" dir="rtl" title="t">B</p><ol start="3" reversed=""><li>x</li></ol><abbr title="e.g.">eg</abbr>'],
    // Behaviour, style, addresses and data are dropped.
    ['<div style="position:fixed" onclick="alert(1)" data-x="1" hidden="" contenteditable="" popover="manual" slot="s">D</div>',
      "<div>D</div>"],
    // An element made as a customized built-in cannot be unmade: it goes with its text.
    ['<p>a<span is="x-y">D</span>b</p>', "<p>ab</p>"],
    ['<a href="javascript:alert(1)" ping="http://e.test" target="_blank">link</a>', "link"],
    // Media, scripts, frames, dialogs, templates and foreign markup go with their content.
    ['<img src="x" alt="pic" onerror="alert(1)"><video poster="p"><source src="s"></video><audio src="a"></audio>', ""],
    ["<script>alert(1)</script><style>body{}</style><template><p>t</p></template><noscript>n</noscript>", ""],
    ['<iframe srcdoc="<p>x</p>"></iframe><object data="o">obj</object><dialog open="">Modal</dialog>', ""],
    ['<svg><a href="#"><text>z</text></a></svg><math><mi>m</mi></math><select><option>o</option></select>', ""],
    ['<details open=""><summary>S</summary>Body</details><form action="x"><fieldset>F</fieldset></form>', "SBodyF"],
    // Reading markup passes whole.
    ["<h2>T</h2><blockquote><p><em>e</em> <strong>s</strong> <code>c</code><br>x</p></blockquote><pre>p</pre>",
      "<h2>T</h2><blockquote><p><em>e</em> <strong>s</strong> <code>c</code><br>x</p></blockquote><pre>p</pre>"],
    // Removed wrappers keep their content in place and in order.
    ["<p>a<a><b>b</b><label>c<i>d</i></label></a>e</p>", "<p>a<b>b</b>c<i>d</i>e</p>"],
    ["<!-- note --><p>x</p>", "<p>x</p>"],
  ])("%s", async (markup, expected) => {
    expect(await kept("sanitizePreview", markup)).toBe(expected);
  });

  it("keeps very deep nesting, as deep as the parser builds it, without running out of stack", async () => {
    const shape = await page.evaluate(() => {
      const deep = "<span>".repeat(1500) + "deep" + "</span>".repeat(1500);
      const holder = document.createElement("div");
      holder.append((window as any).sanitizePreview(`<div>${deep}</div><p>after</p>`));
      let node: Node = holder.firstChild!;
      let depth = 0;
      for (; node.firstChild; node = node.firstChild) depth++;
      return [depth >= 500, holder.textContent, holder.lastChild?.nodeName];
    });
    // The engine's parser stops nesting at about 512 levels; nothing of the text is lost.
    expect(shape).toEqual([true, "deepafter", "P"]);
  });
});

describe("RTF preview configuration", () => {
  it.each([
    // The editor's paragraph and run styles stay, each declaration checked on its own.
    ['<p style="text-align: center; text-indent: 36pt; padding-left: 72pt; margin-bottom: 12pt; line-height: 1.5">P</p>',
      '<p style="text-align: center; text-indent: 36pt; padding-left: 72pt; margin-bottom: 12pt; line-height: 1.5">P</p>'],
    ['<span style="font-family: Liberation Serif; font-size: 10.5pt; color: rgb(31, 78, 121); background-color: #ffff00">s</span>',
      '<span style="font-family: &quot;Liberation Serif&quot;; font-size: 10.5pt; color: rgb(31, 78, 121); background-color: rgb(255, 255, 0)">s</span>'],
    // A hanging first line may pull back; margins and padding never reach outside the paragraph.
    ['<p style="text-indent: -18pt; padding-left: -10pt; margin-top: -5pt">H</p>', '<p style="text-indent: -18pt">H</p>'],
    // Position, size, display, images, expressions and forced priorities go; a style with nothing left goes whole.
    ['<p style="position: fixed; top: 0; z-index: 9; width: 100vw; display: none">F</p>', "<p>F</p>"],
    ['<p style="background-image: url(https://e.test/x.png); font-family: url(x); font-size: calc(100vh)">U</p>', "<p>U</p>"],
    ['<p style="color: red !important; margin-bottom: 12pt">I</p>', '<p style="margin-bottom: 12pt">I</p>'],
    // Everything else is as strict as the other previews.
    ['<p id="x" class="c" onclick="go()" style="text-align: right">A <a href="https://e.test">link</a><img src="x"></p>',
      '<p style="text-align: right">A link</p>'],
    // A long preview is sanitised in pieces, and a piece may begin with an empty paragraph.
    ['<p style="text-align: left"></p><p>after</p>', '<p style="text-align: left"></p><p>after</p>'],
  ])("%s", async (markup, expected) => {
    expect(await kept("sanitizeRtfPreview", markup)).toBe(expected);
  });

  it("leaves the other previews without styles", async () => {
    expect(await kept("sanitizePreview", '<p style="text-align: center">c</p>')).toBe("<p>c</p>");
  });
});

describe("mirror configuration", () => {
  it.each([
    // The chat bar's own controls and their links stay.
    ['<label for="chat-prompt">P</label><textarea id="chat-prompt" rows="3" aria-label="Prompt">t</textarea>',
      '<label for="chat-prompt">P</label><textarea id="chat-prompt" rows="3" aria-label="Prompt">t</textarea>'],
    ['<input type="checkbox" checked="" data-chat-chapter-id="c2"><input type="image" src="x">',
      '<input type="checkbox" checked="" data-chat-chapter-id="c2"><input>'],
    // What the bar is not built of goes, content and all.
    ['<a href="x">link</a><img src="x"><script>1</script><p>kept</p>', "<p>kept</p>"],
    ['<button popovertarget="x" commandfor="y" command="show-modal" formaction="z" onclick="1">b</button>', "<button>b</button>"],
    ['<div style="color:red" data-other="1" aria-owns="x" tabindex="0">d</div>', "<div>d</div>"],
  ])("%s", async (markup, expected) => {
    expect(await kept("sanitizeMirror", markup)).toBe(expected);
  });

  // The chat window's page puts mirrored markup through this configuration.
  it.each([
    ['<a href="https://e.test">x</a>', "", "a"],
    ['<img src=x onerror="alert(1)">', "", "img"],
    ["<script>alert(1)</script>", "", "script"],
    ['<div style="background:url(https://e.test)" onclick="alert(1)">y</div>', "y", "[style], [onclick]"],
    ['<iframe srcdoc="x"></iframe><svg><a href="#">z</a></svg><math><mi>m</mi></math>', "", "iframe, svg, a, math, mi"],
    ['<p>a</p><input type="image" src="x"><input type="checkbox" checked data-chat-chapter-id="c2">', "a", 'input[type="image"], [src]'],
    ['<button id="chat-send" formaction="https://e.test" onfocus="alert(1)" autofocus>s</button>', "s", "[formaction], [onfocus], [autofocus]"],
  ])("cleans mirrored markup %s", async (markup, text, forbidden) => {
    const found = await page.evaluate(([source, selector]) => {
      const holder = document.createElement("div");
      holder.append((window as any).sanitizeMirror(source));
      return [holder.textContent, holder.querySelector(selector)?.outerHTML ?? null];
    }, [markup, forbidden] as const);
    expect(found).toEqual([text, null]);
  });
});
