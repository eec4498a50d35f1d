#!/usr/bin/env node
// The RTF this program writes for a file it reads: the pages' own reader and writer (fromRTF,
// toRTF), run in Node, as the reference editor's save writes the file.
//
//     node bench/support/rtf_own.mjs <in.rtf> <out.rtf>
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const [source, target] = process.argv.slice(2);
if (!source || !target) {
  console.error("usage: node bench/support/rtf_own.mjs <in.rtf> <out.rtf>");
  process.exit(2);
}
const root = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const require = createRequire(join(root, "web", "package.json"));
const esbuild = require("esbuild");
const work = mkdtempSync(join(tmpdir(), "quenfall-bench-rtf-own-"));
try {
  const out = join(work, "converter.mjs");
  await esbuild.build({
    stdin: { contents: 'export { fromRTF, toRTF } from "./src/rtf/rtfConverter";', resolveDir: join(root, "web"), loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    outfile: out,
    logLevel: "error",
  });
  const { fromRTF, toRTF } = await import(pathToFileURL(out).href);
  // One character per byte, as the editor's loading command hands RTF over.
  const text = readFileSync(source, "latin1");
  const written = await toRTF(await fromRTF(text), undefined, async () => {});
  writeFileSync(target, written, "latin1");
} finally {
  rmSync(work, { recursive: true, force: true });
}
