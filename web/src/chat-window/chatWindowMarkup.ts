// The mirrored markup of the chat bar and its context dialog, rebuilt before it is
// shown through the pages' one sanitiser, in its mirror configuration: anything but the
// bar's own elements and attributes (links, images, scripts, styles, handlers, foreign
// namespaces) is dropped with its content.
import { sanitizeMirror } from "../sanitize";

/** The markup as a fragment of the allowed elements and attributes only. */
export function cleanMirror(markup: string): DocumentFragment {
  return sanitizeMirror(markup);
}
