// Markup taken from reference files, made safe to show inside the preview: parsed in
// an inert document, stripped of everything active, remote, positioned or styled.
import DOMPurify from "dompurify";

// Beyond the defaults: nothing that runs, loads, plays, submits, opens a top layer, or
// could take the look or the name of the program's own elements.
const FORBID_TAGS = [
  "img", "iframe", "frame", "frameset", "object", "embed", "style", "link", "meta", "base",
  "script", "noscript", "template", "form", "input", "button", "select", "textarea", "option",
  "svg", "math", "video", "audio", "source", "track", "picture", "canvas", "dialog", "portal",
];
const FORBID_ATTR = [
  "style", "src", "srcset", "href", "action", "formaction", "id", "class", "name", "poster",
  "background", "role", "popover", "popovertarget", "popovertargetaction", "autofocus",
  "tabindex", "contenteditable", "srcdoc", "ping", "xlink:href", "target", "slot", "is",
];

const CONFIG = {
  USE_PROFILES: { html: true },
  FORBID_TAGS,
  FORBID_ATTR,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  RETURN_DOM_FRAGMENT: true as const,
};

/** Parses `html` in an inert document and returns what may be shown, as a fragment of `target`. */
export function sanitizePreview(html: string, target: Document = document): DocumentFragment {
  // Given a string, DOMPurify parses it with DOMParser: an inert document, where nothing
  // loads or runs. The fragment it returns belongs to that document until adopted here.
  // Without a working DOM DOMPurify hands its input back unchanged: never show that.
  if (!DOMPurify.isSupported) throw new Error("This page cannot sanitise reference markup.");
  const fragment = DOMPurify.sanitize(html, CONFIG) as unknown as DocumentFragment;
  return target.importNode(fragment, true);
}
