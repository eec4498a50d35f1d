// Bundles the pages into dist/: index.html and hashed files under dist/assets/.
// The four style sheets are built first; the loader then carries their hashed names,
// so index.html needs nothing but one module script (no inline script, as the shell's
// content security policy allows none).
import { build } from "esbuild";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, "dist");
const assets = path.join(dist, "assets");

// One sheet per bundle that the loader knows by name.
const styleSheets = {
  bridge: "src/styles/base.css",
  themes: "src/styles/library.css",
  notices: "src/styles/notices.css",
  main: "src/styles/workspace.css",
};

await rm(dist, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

const common = {
  bundle: true,
  minify: true,
  sourcemap: false,
  outdir: assets,
  entryNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
};

const css = await build({
  ...common,
  entryPoints: Object.entries(styleSheets).map(([out, file]) => ({ in: path.join(here, file), out })),
});
const sheetFiles = {};
for (const [output, meta] of Object.entries(css.metafile.outputs)) {
  const bundle = Object.entries(styleSheets).find(([, file]) => meta.entryPoint?.endsWith(file));
  if (bundle) sheetFiles[bundle[0]] = path.basename(output);
}
for (const bundle of Object.keys(styleSheets)) {
  if (!sheetFiles[bundle]) throw new Error(`the style sheet of ${bundle} was not built`);
}

// The page modules and shared modules are dynamic imports of the loader, so each
// becomes its own file named after its module.
const js = await build({
  ...common,
  entryPoints: { router: path.join(here, "src/router.ts") },
  splitting: true,
  format: "esm",
  target: "es2022",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  define: { __QUENFALL_STYLE_SHEETS__: JSON.stringify(sheetFiles) },
});
const router = Object.entries(js.metafile.outputs).find(([, o]) => o.entryPoint?.endsWith("src/router.ts"));
if (!router) throw new Error("the loader was not built");

const source = await readFile(path.join(here, "index.html"), "utf8");
const html = source.replace('src="./src/router.ts"', `src="./assets/${path.basename(router[0])}"`);
if (html === source) throw new Error("index.html does not name the loader ./src/router.ts");
await writeFile(path.join(dist, "index.html"), html);
