/**
 * The one set of extensions behind every rich-text editor of the pages, so that all of them
 * read and write the same editor document.
 *
 * Usage: `new Editor({ element, extensions: editorExtensions({ autoformat }) })`. Pass the
 * autoformat extension for editors that write (the main editor, rich reference editors);
 * leave it out for read-only views such as the history preview.
 */
import { Extension, type AnyExtension } from "@tiptap/core";
import { StarterKit } from "@tiptap/starter-kit";
import { TextAlign } from "@tiptap/extension-text-align";
import { TextStyleKit } from "@tiptap/extension-text-style";
import { carriedAttributes } from "./carriedAttributes";
import { caretScroll } from "./caretScroll";
import { longDocument } from "./longDocument";
import { paragraphLayout } from "./paragraphLayout";
import { writingTag } from "./writingTag";

/** What a caller may add to the shared set. */
export interface EditorExtensionOptions {
  /** The autoformat extension, placed last; absent in read-only views. */
  autoformat?: AnyExtension | null;
  /**
   * Whether the document carries the head of an RTF file from another program (page settings,
   * information, font and colour tables), which the RTF references' editor keeps and chapters,
   * whose files hold their own format, never have.
   */
  rtfHead?: boolean;
  /**
   * Whether the editor's sheet lays out only the blocks near the view (content-visibility),
   * so the caret's block must be kept laid out; true unless told otherwise.
   */
  layoutNearView?: boolean;
}

/** The document's `rtfHead` attribute and its paragraphs' `rtfStyle`: never drawn, changed by no edit, written back by `toRTF`. */
export const documentHead = Extension.create({
  name: "documentHead",
  addGlobalAttributes() {
    return [
      { types: ["doc"], attributes: { rtfHead: { default: null, rendered: false } } },
      // The paragraph's style of the file's style sheet; a split paragraph keeps it.
      { types: ["paragraph", "heading"], attributes: { rtfStyle: { default: null, rendered: false, keepOnSplit: true } } },
    ];
  },
});

/** The ordered extension list of a rich editor: kits, alignment, layout, tags, what long documents need, the caret scroll, then autoformat. */
export function editorExtensions(options: EditorExtensionOptions = {}): AnyExtension[] {
  const extensions: AnyExtension[] = [
    StarterKit.configure({ link: false, heading: { levels: [1, 2, 3, 4, 5, 6] } }),
    TextStyleKit,
    TextAlign.configure({
      types: ["heading", "paragraph"],
      alignments: ["left", "center", "right", "justify"],
      defaultAlignment: null,
    }),
    paragraphLayout,
    carriedAttributes,
    writingTag,
    options.layoutNearView === false ? longDocument.configure({ layoutNearView: false }) : longDocument,
    caretScroll,
  ];
  if (options.rtfHead) extensions.push(documentHead);
  if (options.autoformat) extensions.push(options.autoformat);
  return extensions;
}
