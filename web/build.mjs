// Bundles the pages into dist/: index.html and hashed assets under dist/assets/.
import { build } from "esbuild";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, "dist");

await rm(dist, { recursive: true, force: true });
await mkdir(path.join(dist, "assets"), { recursive: true });

const result = await build({
  entryPoints: { router: path.join(here, "src/router.ts") },
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2022",
  minify: true,
  sourcemap: false,
  outdir: path.join(dist, "assets"),
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
});

const outputs = Object.entries(result.metafile.outputs);
const router = outputs.find(([, o]) => o.entryPoint && o.entryPoint.endsWith("src/router.ts"));
if (!router) throw new Error("the loader was not built");
const routerPath = "/assets/" + path.basename(router[0]);

let html = await readFile(path.join(here, "index.html"), "utf8");
html = html.replace('src="./src/router.ts"', `src="${routerPath}"`);
await writeFile(path.join(dist, "index.html"), html);
