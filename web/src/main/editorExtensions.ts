// The extensions of the manuscript editor.
import type { Extensions } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";

/** The extension set of the main editor. */
export function manuscriptExtensions(): Extensions {
  return [StarterKit.configure({ link: false })];
}
