// Text of an RTF reference without a look of its own shows its paragraph's font and size (a
// word processor's run in its paragraph's own look, read so to spare the page an element per
// run). When an edit moves such text into a paragraph of another look (Enter, whose new
// paragraph takes the manuscript layout; Backspace joining two paragraphs) the text is given the
// look it had as its own, so that existing words never change their font or size, nor whether
// the file gave them one.
import type { Editor } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { Mapping } from "@tiptap/pm/transform";
import { paragraphTextCarry } from "../rtf/carried";

/** The meta of the transactions that give moved text its look. */
const KEPT_LOOK = "quenfall-kept-look";

interface Look {
  fontFamily: unknown;
  fontSize: unknown;
  carry: Record<string, unknown> | null;
}

const lookOf = (paragraph: PmNode): Look => ({
  fontFamily: paragraph.attrs.fontFamily ?? null,
  fontSize: paragraph.attrs.fontSize ?? null,
  carry: paragraphTextCarry(paragraph.attrs.rtfParagraph) as Record<string, unknown> | null,
});
const sameLook = (a: Look, b: Look): boolean =>
  a.fontFamily === b.fontFamily && a.fontSize === b.fontSize && JSON.stringify(a.carry) === JSON.stringify(b.carry);

const skipped = (transactions: readonly Transaction[]): boolean =>
  transactions.some((tr) => tr.getMeta("preventUpdate") || tr.getMeta(KEPT_LOOK) || tr.getMeta("history$") !== undefined);

/** Lets `editor` give text moved between paragraphs of different looks the look it had. */
export function keepTextLook(editor: Editor): void {
  editor.registerPlugin(
    new Plugin({
      key: new PluginKey("keptTextLook"),
      appendTransaction: (transactions, oldState, newState) => {
        if (!transactions.some((tr) => tr.docChanged) || skipped(transactions)) return null;
        const textStyle = newState.schema.marks.textStyle;
        if (!textStyle) return null;
        const mapping = new Mapping();
        for (const tr of transactions) for (const map of tr.mapping.maps) mapping.appendMap(map);
        // Where the edits changed the document, in its new positions: only the paragraphs there
        // are looked at, and text is taken apart where it is (joined text is one node).
        const points: number[] = [];
        mapping.maps.forEach((map, index) => {
          const rest = mapping.slice(index + 1);
          map.forEach((_oldStart, _oldEnd, newStart, newEnd) => points.push(rest.map(newStart, -1), rest.map(newEnd, 1)));
        });
        if (points.length === 0) return null;
        const from = Math.min(...points);
        const to = Math.max(...points);
        const back = mapping.invert();
        const tr = newState.tr;
        const doc = newState.doc;
        doc.nodesBetween(Math.max(0, from - 1), Math.min(doc.content.size, to + 1), (node, pos, parent) => {
          if (parent !== doc) return false;
          if (node.type.name !== "paragraph") return false;
          const look = lookOf(node);
          node.forEach((child, offset) => {
            if (!child.isText) return;
            const own = textStyle.isInSet(child.marks);
            if (own && own.attrs.fontFamily != null && own.attrs.fontSize != null) return;
            const start = pos + 1 + offset;
            const end = start + child.nodeSize;
            const cuts = [start, ...points.filter((point) => point > start && point < end).sort((a, b) => a - b), end];
            for (let at = 0; at + 1 < cuts.length; at += 1) {
              const [segment, segmentEnd] = [cuts[at]!, cuts[at + 1]!];
              if (segmentEnd <= segment) continue;
              const was = back.mapResult(segment, 1);
              if (was.deleted) continue;
              const $was = oldState.doc.resolve(was.pos);
              if ($was.depth < 1) continue;
              const before = $was.node(1);
              if (before.type !== node.type) continue;
              const had = lookOf(before);
              // A look of nothing (a chapter's paragraph) is the editor's own, which no mark can give.
              if (sameLook(had, look) || (had.fontFamily === null && had.fontSize === null)) continue;
              const attrs = {
                ...(own?.attrs ?? {}),
                fontFamily: own?.attrs.fontFamily ?? had.fontFamily,
                fontSize: own?.attrs.fontSize ?? had.fontSize,
                rtfRun: own?.attrs.rtfRun ?? had.carry,
              };
              tr.addMark(segment, segmentEnd, textStyle.create(attrs));
            }
          });
          return false;
        });
        return tr.docChanged ? tr.setMeta(KEPT_LOOK, true) : null;
      },
    }),
  );
}
