#!/usr/bin/env node
// Capturing a whole chapter for the writing assistant: the editable blocks and the
// fingerprint (the document's compact JSON) of a 25,000- and a 100,000-word chapter.
//
//     node bench/assistant_capture.mjs
//
// Runs in Node on the editor's own ProseMirror document (the schema of every rich editor
// of the pages); nothing here needs a display. The reference, measured in the same run,
// is one walk over every node of the document reading each text's length, the least any
// capture has to do. Not a test: nothing is asserted.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const require = createRequire(join(root, "web", "package.json"));
const esbuild = require("esbuild");

const entry = `
import { getSchema } from "@tiptap/core";
import { editorExtensions } from "./src/editor/extensions";
import { captureBlocks } from "./src/assistant/capture";
export { getSchema, editorExtensions, captureBlocks };
`;
const work = mkdtempSync(join(tmpdir(), "quenfall-bench-capture-"));
try {
  const out = join(work, "capture.mjs");
  await esbuild.build({
    stdin: { contents: entry, resolveDir: join(root, "web"), loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    outfile: out,
    logLevel: "error",
  });
  const { getSchema, editorExtensions, captureBlocks } = await import(pathToFileURL(out).href);
  const schema = getSchema(editorExtensions());

  const words = ["the", "river", "ran", "cold", "under", "a", "pale", "sky", "and", "Mara", "said", "nothing"];
  const paragraph = (n, seed) => {
    const content = [];
    let text = "";
    for (let i = 0; i < n; i++) text += (i ? " " : "") + words[(seed + i * 7) % words.length];
    // Every paragraph has a bold run and an italic run, and every fourth a writing tag.
    const third = Math.floor(text.length / 3);
    content.push({ type: "text", text: text.slice(0, third) });
    content.push({ type: "text", text: text.slice(third, 2 * third), marks: [{ type: "bold" }] });
    if (seed % 4 === 0) content.push({ type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "" } });
    content.push({ type: "text", text: text.slice(2 * third), marks: [{ type: "italic" }] });
    return { type: "paragraph", content };
  };
  const chapter = (total) => {
    const content = [];
    for (let p = 0; p * 100 < total; p++) content.push(paragraph(100, p));
    return schema.nodeFromJSON({ type: "doc", content });
  };
  const time = (run, rounds) => {
    const all = [];
    for (let i = 0; i < 5; i++) run();
    for (let i = 0; i < rounds; i++) {
      const began = performance.now();
      run();
      all.push(performance.now() - began);
    }
    all.sort((a, b) => a - b);
    // The median, and the fastest run as the figure least disturbed by a loaded machine.
    return { median: all[Math.floor(all.length / 2)], best: all[0] };
  };

  console.log(`capture of a whole chapter (31 runs after 5 warm-up runs); node ${process.version}, load average ${(await import("node:os")).loadavg()[0].toFixed(1)}`);
  for (const total of [25_000, 100_000]) {
    const doc = chapter(total);
    const blocks = captureBlocks(doc, false).length;
    const capture = time(() => captureBlocks(doc, false), 31);
    const fingerprint = time(() => JSON.stringify(doc.toJSON()), 31);
    const reference = time(() => {
      let length = 0;
      doc.descendants((node) => {
        if (node.isText) length += node.text.length;
      });
      return length;
    }, 31);
    const ms = (value) => `${value.toFixed(2)} ms`;
    console.log(
      `  ${total.toLocaleString("en")} words, ${doc.childCount} paragraphs, ${blocks} blocks:\n` +
        `    median: blocks ${ms(capture.median)}, fingerprint ${ms(fingerprint.median)}, one node walk ${ms(reference.median)}\n` +
        `    best:   blocks ${ms(capture.best)}, fingerprint ${ms(fingerprint.best)}, one node walk ${ms(reference.best)}`,
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
