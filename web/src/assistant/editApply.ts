// Applies checked edits: only the changed part of each block is replaced, the block's marks
// are kept, and the whole set is one undo step apart from the typing around it.
import type { Editor } from "@tiptap/core";
import type { Mark, Node as PmNode, Schema } from "@tiptap/pm/model";
import { closeHistory } from "@tiptap/pm/history";
import type { ProposedEdit } from "./types";

const isHighSurrogate = (unit: number): boolean => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number): boolean => unit >= 0xdc00 && unit <= 0xdfff;

/** The smallest change from `before` to `after`, never splitting a surrogate pair. */
export function minimalReplacement(before: string, after: string): { prefix: number; end: number; insert: string } {
  const shortest = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < shortest && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  if (prefix > 0 && isHighSurrogate(before.charCodeAt(prefix - 1))) prefix--;
  let suffix = 0;
  while (
    suffix < before.length - prefix &&
    suffix < after.length - prefix &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix++;
  }
  if (suffix > 0 && isLowSurrogate(before.charCodeAt(before.length - suffix))) suffix--;
  return { prefix, end: before.length - suffix, insert: after.slice(prefix, after.length - suffix) };
}

function blockMarks(schema: Schema, edit: ProposedEdit, doc: PmNode, at: number): readonly Mark[] {
  if (edit.marks === undefined) return doc.resolve(at).marks();
  const list: unknown = JSON.parse(edit.marks);
  if (!Array.isArray(list)) throw new Error("The stored marks of an edit are not a list.");
  return list.map((json) => schema.markFromJSON(json));
}

// A block that cannot hold a hard break (a code block) keeps its line feeds as text.
function newContent(schema: Schema, parent: PmNode, text: string, marks: readonly Mark[]): PmNode[] {
  const allowed = marks.filter((mark) => parent.type.allowsMarkType(mark.type));
  const hardBreak = schema.nodes.hardBreak;
  const breaks = hardBreak !== undefined && parent.type.contentMatch.matchType(hardBreak) !== null;
  if (!breaks) return text === "" ? [] : [schema.text(text, allowed)];
  const nodes: PmNode[] = [];
  text.split("\n").forEach((part, i) => {
    if (i > 0) nodes.push(hardBreak.create());
    if (part !== "") nodes.push(schema.text(part, allowed));
  });
  return nodes;
}

/** Applies `edits` to a rich editor as one undo step, scrolled to the change. */
export function applyEdits(editor: Editor, edits: readonly ProposedEdit[]): void {
  const { state, schema } = editor;
  const tr = state.tr;
  const ordered = edits.slice().sort((a, b) => b.from - a.from);
  for (const edit of ordered) {
    const change = minimalReplacement(edit.text, edit.replacement);
    const from = edit.from + change.prefix;
    const to = edit.from + change.end;
    const marks = blockMarks(schema, edit, tr.doc, from);
    const content = newContent(schema, tr.doc.resolve(from).parent, change.insert, marks);
    if (content.length === 0) tr.delete(from, to);
    else tr.replaceWith(from, to, content);
  }
  if (!tr.docChanged) return;
  editor.view.dispatch(closeHistory(tr).scrollIntoView());
  editor.view.dispatch(closeHistory(editor.state.tr));
}

/** The plain text after `edits`, each replacing its range of `text`. */
export function plainResult(text: string, edits: readonly ProposedEdit[]): string {
  let result = text;
  for (const edit of edits.slice().sort((a, b) => b.from - a.from)) {
    result = result.slice(0, edit.from) + edit.replacement + result.slice(edit.to);
  }
  return result;
}

/**
 * Puts `after` into a text area as one native edit (one undo step, an input event), touching
 * only the changed part. Answers false when the engine did not make exactly that change.
 */
export function insertIntoTextArea(area: HTMLTextAreaElement, after: string): boolean {
  const before = area.value;
  if (before === after) return true;
  const change = minimalReplacement(before, after);
  const { readOnly, disabled } = area;
  area.readOnly = false;
  area.disabled = false;
  try {
    area.focus();
    area.setSelectionRange(change.prefix, change.end);
    const done =
      change.insert === ""
        ? document.execCommand("delete", false)
        : document.execCommand("insertText", false, change.insert);
    return done && area.value === after;
  } catch {
    return false;
  } finally {
    area.readOnly = readOnly;
    area.disabled = disabled;
  }
}
