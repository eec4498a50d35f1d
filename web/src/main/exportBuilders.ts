// The texts of a chapter's exports (RTF, HTML, JSON, plain text), built from the editor's
// document without writing tags. Pure: no page, no editor.
import { DOMSerializer, type Schema } from "@tiptap/pm/model";
import { exportFileName } from "../chapterHelpers";
import type { Chapter, EditorNode } from "../records";
import { toRTF } from "../rtf/rtfConverter";
import { cleanDocumentStyles } from "../rtf/styleValues";
import { stripWritingTags } from "../tagHelpers";

/** One file to hand to "export_file": its suggested name, text, ending and MIME type. */
export interface ExportRequest {
  name: string;
  content: string;
  extension: "rtf" | "html" | "json" | "txt";
  mime: string;
}

const HTML_STYLE =
  "body{max-width:46em;margin:3em auto;font:12pt Georgia;line-height:1.7}h1,h2,h3{line-height:1.2}@media print{body{margin:0}}";

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** The text with &, <, >, " and ' written as HTML entities. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!);
}

/** The document without writing tags; an empty document when nothing is left. */
export function tagFree(document: EditorNode): EditorNode {
  return stripWritingTags(document) ?? { type: "doc", content: [] };
}

/**
 * The editor HTML of a document without writing tags, serialised in an inert document from
 * style values that passed the grammar, so no url() or script can reach an exported page.
 */
export function documentHtml(schema: Schema, document: EditorNode): string {
  const node = schema.nodeFromJSON(cleanDocumentStyles(tagFree(document)));
  const inert = new DOMParser().parseFromString("<!doctype html><body></body>", "text/html");
  inert.body.append(DOMSerializer.fromSchema(schema).serializeFragment(node.content, { document: inert }));
  for (const tag of Array.from(inert.body.querySelectorAll("[data-writing-tag], script, style"))) tag.remove();
  return inert.body.innerHTML;
}

/** The plain text of a document: blocks separated by an empty line, a hard break as a line break, tags as nothing. */
export function documentText(document: EditorNode): string {
  const blocks: string[] = [];
  const inline = (node: EditorNode): string => {
    if (node.type === "text") return typeof node.text === "string" ? node.text : "";
    if (node.type === "hardBreak") return "\n";
    if (node.type === "writingTag") return "";
    return (node.content ?? []).map(inline).join("");
  };
  const walk = (node: EditorNode): void => {
    const children = node.content ?? [];
    // A block of a type this version does not know (in a kept draft) still gives its words.
    const isTextBlock = ["paragraph", "heading", "codeBlock"].includes(node.type) || children.some((child) => child?.type === "text");
    if (isTextBlock) blocks.push(inline(node));
    else children.forEach(walk);
  };
  walk(document);
  return blocks.join("\n\n");
}

/** The paragraphs of a text: blocks split at empty lines, line breaks as hard breaks. */
function paragraphsOf(text: string): EditorNode[] {
  return text
    .split("\n\n")
    .filter((block) => block !== "")
    .map((block) => ({
      type: "paragraph",
      content: block.split("\n").flatMap((line, index): EditorNode[] => [
        ...(index > 0 ? [{ type: "hardBreak" }] : []),
        ...(line === "" ? [] : [{ type: "text", text: line }]),
      ]),
    }));
}

/**
 * The document as the editor can hold it, every word kept: a block of a type the editor does
 * not know becomes paragraphs of its words, an inline node it does not know its text, a mark
 * it does not know goes. When the result still breaks the schema's rules, every block
 * becomes a plain paragraph. For exports of drafts of another version or of damaged
 * storage: writers read what the editor can write.
 */
export function readableDocument(document: EditorNode, schema: Schema): EditorNode {
  const fits = (node: EditorNode): boolean => {
    try {
      schema.nodeFromJSON(node).check();
      return true;
    } catch {
      return false;
    }
  };
  if (fits(document)) return document;
  const known = (type: unknown) => (typeof type === "string" ? schema.nodes[type] : undefined);
  const knownMarks = (marks: unknown[] | undefined): unknown[] | undefined =>
    marks?.filter((mark) => {
      const type = (mark as { type?: unknown } | null)?.type;
      return typeof type === "string" && schema.marks[type] !== undefined;
    });
  const inline = (nodes: readonly EditorNode[]): EditorNode[] =>
    nodes.flatMap((node): EditorNode[] => {
      if (!node) return [];
      if (node.type === "text") return typeof node.text === "string" && node.text !== "" ? [{ ...node, marks: knownMarks(node.marks) }] : [];
      if (known(node.type)?.isInline) return [{ ...node, marks: knownMarks(node.marks) }];
      const text = documentText({ type: "doc", content: [{ type: "paragraph", content: node.content ?? [] }] });
      return text === "" ? [] : [{ type: "text", text }];
    });
  const blocks = (nodes: readonly EditorNode[]): EditorNode[] =>
    nodes.flatMap((node): EditorNode[] => {
      if (!node) return [];
      const type = known(node.type);
      if (type?.isTextblock) return [{ ...node, content: inline(node.content ?? []), marks: knownMarks(node.marks) }];
      if (type?.isBlock) return [{ ...node, content: node.content ? blocks(node.content) : undefined }];
      const children = node.content ?? [];
      // A wrapper the editor does not know: its blocks stand in its place.
      if (children.some((child) => known(child?.type)?.isBlock)) return blocks(children);
      // A text block it does not know: a paragraph of its words.
      if (children.length > 0) {
        const content = inline(children);
        return content.length > 0 ? [{ type: "paragraph", content }] : [];
      }
      return paragraphsOf(documentText({ type: "doc", content: [node] }));
    });
  const rebuilt: EditorNode = { ...document, type: "doc", content: blocks(document.content ?? []) };
  if (fits(rebuilt)) return rebuilt;
  return { type: "doc", content: paragraphsOf(documentText(document)) };
}

/** How a writing tag's remark reads in a file of the writer's words: marked as a remark. */
export function remarkMarker(remark: string): string {
  return `[Writing tag: ${remark}]`;
}

const startsWord = (text: string): boolean => /^\S/.test(text);
const endsWord = (text: string): boolean => /\S$/.test(text);

/**
 * A copy of the tree whose writing tags read as their marked remarks, standing where the
 * tags stand and set off from the words beside them by a space; a tag without a remark is
 * left out. For the exports of kept drafts, which are the only copy of those remarks.
 */
export function remarksAsText(node: EditorNode): EditorNode {
  if (!Array.isArray(node.content)) return node;
  const content: EditorNode[] = [];
  node.content.forEach((child, index) => {
    if (child?.type !== "writingTag") {
      content.push(remarksAsText(child));
      return;
    }
    const remark = typeof child.attrs?.remark === "string" ? child.attrs.remark : "";
    if (remark === "") return;
    const before = content.at(-1);
    const after = node.content![index + 1];
    const spaceBefore = before?.type === "text" && endsWord(before.text ?? "");
    const spaceAfter = after?.type === "text" && startsWord(after.text ?? "");
    content.push({ type: "text", text: `${spaceBefore ? " " : ""}${remarkMarker(remark)}${spaceAfter ? " " : ""}` });
  });
  return { ...node, content };
}

/** The RTF export of the chapter shown: `toRTF` of its document without tags. */
export async function rtfExport(title: string, document: EditorNode): Promise<ExportRequest> {
  return { name: `${exportFileName(title)}.rtf`, content: await toRTF(tagFree(document)), extension: "rtf", mime: "application/rtf" };
}

/** The HTML export: a small page with the title (escaped) as title and heading, then the document. */
export function htmlExport(title: string, bodyHtml: string): ExportRequest {
  const escaped = escapeHtml(title);
  const content =
    `<!doctype html><html lang="en"><meta charset="UTF-8"><title>${escaped}</title><style>${HTML_STYLE}</style>` +
    `<body><h1>${escaped}</h1>${bodyHtml}</body></html>`;
  return { name: `${exportFileName(title)}.html`, content, extension: "html", mime: "text/html" };
}

/** The JSON export: the chapter record without tags, keys in record order, two-space indentation. */
export function jsonExport(title: string, chapter: Chapter): ExportRequest {
  const record = { version: chapter.version, id: chapter.id, title: chapter.title, updated: chapter.updated, content: tagFree(chapter.content) };
  return { name: `${exportFileName(title)}.novel.json`, content: JSON.stringify(record, null, 2), extension: "json", mime: "application/json" };
}

/** The plain-text export: the title field's text, two line breaks, then the document's text. */
export function textExport(title: string, document: EditorNode): ExportRequest {
  return { name: `${exportFileName(title)}.txt`, content: `${title}\n\n${documentText(document)}`, extension: "txt", mime: "text/plain" };
}

/** The draft export of the close warning: the chapter's RTF under its "-recovered" name. */
export async function recoveredRtfExport(title: string, document: EditorNode): Promise<ExportRequest> {
  const rtf = await rtfExport(title, document);
  return { ...rtf, name: `${exportFileName(title)}-recovered.rtf` };
}
