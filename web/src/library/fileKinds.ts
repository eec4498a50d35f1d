// What kind of reference a path is, from its extension alone, and how it previews.

/** The preview kinds of reference files. */
export type FileKind = "image" | "word" | "rtf" | "markdown" | "html" | "text" | "external";

/** MIME types of the image extensions. */
export const IMAGE_MIME: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  jpe: "image/jpeg",
  jfif: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  avif: "image/avif",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  ico: "image/x-icon",
};

// Tested in this order; anything else is external.
const KIND_EXTENSIONS: ReadonlyArray<[FileKind, readonly string[]]> = [
  ["image", Object.keys(IMAGE_MIME)],
  ["word", ["docx", "dotx"]],
  ["rtf", ["rtf"]],
  ["markdown", ["md", "markdown", "mdown"]],
  ["html", ["html", "htm"]],
  ["text", ["txt", "text", "rst", "tex", "csv", "tsv", "json", "xml", "log"]],
];

/** The text after the last "." of a path, lower-cased (the whole path when it has none). */
export function extensionOf(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1).toLowerCase();
}

/** The kind of a reference path. */
export function kindOf(path: string): FileKind {
  const extension = extensionOf(path);
  for (const [kind, extensions] of KIND_EXTENSIONS) {
    if (extensions.includes(extension)) return kind;
  }
  return "external";
}

/** True when the path is a reference that opens in the editor (text, Markdown, HTML or RTF). */
export function isEditable(path: string): boolean {
  const kind = kindOf(path);
  return kind === "text" || kind === "markdown" || kind === "html" || kind === "rtf";
}
