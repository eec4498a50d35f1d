// The one sanitiser of the pages, on DOMPurify: markup from data is parsed in an inert
// document and only the elements and attributes on the allow-lists of one configuration
// per use survive. Nothing outside the lists does, so an element or attribute that engines
// add later stays out as well, and the result is a fragment of nodes, never markup that a
// second parse could read differently.
import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";
import { isPlainStyleValue } from "./rtf/styleValues";

interface Policy {
  /** Elements kept, lower-case HTML names. */
  tags: readonly string[];
  /** Attributes kept, lower-case names. */
  attributes: readonly string[];
  /** Whether the content of an element that is not kept stays (as its allowed descendants). */
  keepContent: boolean;
  /** Whether an attribute's value may stay on its element. */
  value?: (element: string, attribute: string, value: string) => boolean;
  /** The value an attribute keeps, or null to drop it. */
  rewrite?: (attribute: string, value: string) => string | null;
}

// Elements whose content is never text for reading, dropped with what they hold. SVG and
// MathML are among them: foreign markup is never shown, not even its text.
const DROPPED_WITH_CONTENT = [
  "script", "style", "template", "noscript", "noembed", "noframes", "iframe", "object", "embed",
  "title", "head", "xmp", "plaintext", "select", "textarea", "datalist", "dialog", "svg", "math",
];

// Previews of reference files: elements for reading only. No media, links, forms, dialogs,
// details or anything else a click or a load could act on; attributes that can neither name
// another element (`for`, `form`, `list`, `headers`, invoker targets, `aria-*`, `id`…) nor
// carry a behaviour, a style or an address.
const PREVIEW: Policy = {
  tags: [
    "h1", "h2", "h3", "h4", "h5", "h6", "p", "br", "hr", "div", "span",
    "ul", "ol", "li", "dl", "dt", "dd",
    "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td", "colgroup", "col",
    "strong", "b", "em", "i", "u", "s", "del", "ins", "sub", "sup", "small", "mark", "abbr",
    "blockquote", "q", "cite", "code", "pre", "kbd", "samp", "var",
  ],
  attributes: ["alt", "title", "lang", "dir", "colspan", "rowspan", "span", "start", "reversed"],
  // The text of a dropped link, label or button stays as plain text.
  keepContent: true,
};

// Previews of RTF references, drawn from the editor's own reading of the file: the reading
// elements of PREVIEW and the paragraph and run styles the editor shows, each declaration
// checked against the plain-value grammar. No position, size or background image, and no
// negative margin or padding, so nothing reaches outside its paragraph's box.
const STYLE_KINDS: Record<string, "length" | "font" | "colour" | "align"> = {
  "text-align": "align",
  "text-indent": "length",
  "padding-left": "length",
  "padding-right": "length",
  "margin-top": "length",
  "margin-bottom": "length",
  "line-height": "length",
  "font-family": "font",
  "font-size": "length",
  color: "colour",
  "background-color": "colour",
};
// Indents and spacing that may not be negative; a hanging first line (text-indent) may.
const NOT_NEGATIVE = new Set(["padding-left", "padding-right", "margin-top", "margin-bottom", "line-height", "font-size"]);

let styleProbe: HTMLElement | null = null;
// A long reference repeats a few style texts thousands of times: each is checked once.
const keptStyles = new Map<string, string>();

/** The declarations of a style attribute that the RTF preview keeps, as style text; "" when none. */
export function plainStyleText(value: string): string {
  let kept = keptStyles.get(value);
  if (kept === undefined) {
    if (keptStyles.size >= 4096) keptStyles.clear();
    kept = checkedStyleText(value);
    keptStyles.set(value, kept);
  }
  return kept;
}

function checkedStyleText(value: string): string {
  // Parsed by the engine in an inert document of its own, so that quoting and escapes are read as CSS reads them.
  styleProbe ??= document.implementation.createHTMLDocument("").createElement("div");
  styleProbe.setAttribute("style", value);
  const kept: string[] = [];
  for (const [property, kind] of Object.entries(STYLE_KINDS)) {
    const found = styleProbe.style.getPropertyValue(property);
    if (found === "" || styleProbe.style.getPropertyPriority(property) !== "") continue;
    if (!isPlainStyleValue(kind, found)) continue;
    if (NOT_NEGATIVE.has(property) && found.trim().startsWith("-")) continue;
    kept.push(`${property}: ${found}`);
  }
  styleProbe.removeAttribute("style");
  return kept.join("; ");
}

const RTF_PREVIEW: Policy = {
  ...PREVIEW,
  attributes: [...PREVIEW.attributes, "style"],
  rewrite: (attribute, value) => {
    if (attribute !== "style") return value;
    const kept = plainStyleText(value);
    return kept === "" ? null : kept;
  },
};

// The chat window's mirror of the chat bar and its dialog: the program's own markup, so
// it keeps the bar's controls and their links to each other, and nothing else.
const MIRROR_INPUT_TYPES = new Set(["button", "submit", "checkbox", "radio", "number", "text"]);
const MIRROR: Policy = {
  tags: [
    "article", "b", "br", "button", "del", "details", "div", "em", "fieldset", "form", "h2", "h3", "h4",
    "i", "input", "ins", "label", "legend", "li", "ol", "optgroup", "option", "p", "section", "select",
    "small", "span", "strong", "summary", "textarea", "ul",
  ],
  attributes: [
    "aria-controls", "aria-describedby", "aria-expanded", "aria-hidden", "aria-label", "aria-live", "checked",
    "class", "data-chat-chapter-id", "data-chat-proposal", "data-chat-reference-path", "disabled", "for", "hidden", "id",
    "max", "maxlength", "min", "name", "open", "placeholder", "role", "rows", "selected", "step", "title",
    "type", "value",
  ],
  keepContent: false,
  value: (_element, attribute, value) => attribute !== "type" || MIRROR_INPUT_TYPES.has(value.toLowerCase()),
};

const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

/** DOMPurify's configuration for a policy: the allow-lists and nothing that widens them. */
function configFor(policy: Policy): Config & { RETURN_DOM_FRAGMENT: true } {
  return {
    // Text is a node DOMPurify checks by the name "#text" like an element.
    ALLOWED_TAGS: [...policy.tags, "#text"],
    ALLOWED_ATTR: [...policy.attributes],
    ALLOWED_NAMESPACES: [HTML_NAMESPACE],
    // Only the listed data- and aria- attributes, never the whole families.
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    // No kept attribute is an address, so their values are text: a reference path or a
    // title that begins with "word:" stays as it is.
    ADD_URI_SAFE_ATTR: [...policy.attributes],
    KEEP_CONTENT: policy.keepContent,
    // Parsed as the content of a body, so markup at the start (noscript, style) is not
    // taken for the head's, where its text would fall out into the body.
    FORCE_BODY: true,
    FORBID_CONTENTS: DROPPED_WITH_CONTENT,
    RETURN_DOM_FRAGMENT: true,
  };
}

/** A DOMPurify instance of its own for a policy, so that its hooks serve that policy only. */
function purifierFor(policy: Policy): () => Purifier {
  let made: Purifier | null = null;
  return () => {
    if (made) return made;
    made = DOMPurify(window);
    const { value, rewrite } = policy;
    if (value) {
      made.addHook("uponSanitizeAttribute", (node, data) => {
        if (data.keepAttr && !value(node.nodeName.toLowerCase(), data.attrName, data.attrValue)) data.keepAttr = false;
      });
    }
    if (rewrite) {
      made.addHook("uponSanitizeAttribute", (_node, data) => {
        if (!data.keepAttr) return;
        const next = rewrite(data.attrName, data.attrValue);
        if (next === null) data.keepAttr = false;
        else data.attrValue = next;
      });
    }
    return made;
  };
}

const previewPurifier = purifierFor(PREVIEW);
const rtfPreviewPurifier = purifierFor(RTF_PREVIEW);
const mirrorPurifier = purifierFor(MIRROR);
const PREVIEW_CONFIG = configFor(PREVIEW);
const RTF_PREVIEW_CONFIG = configFor(RTF_PREVIEW);
const MIRROR_CONFIG = configFor(MIRROR);

function clean(markup: string, purifier: Purifier, config: Config & { RETURN_DOM_FRAGMENT: true }, target: Document): DocumentFragment {
  const fragment = purifier.sanitize(markup, config) ?? target.createDocumentFragment();
  // Moved out of the inert document, which nothing else holds, rather than copied node by node.
  return fragment.ownerDocument === target ? fragment : target.adoptNode(fragment);
}

/** Parses reference `html` in an inert document and returns what a preview may show, as a fragment of `target`. */
export function sanitizePreview(html: string, target: Document = document): DocumentFragment {
  return clean(html, previewPurifier(), PREVIEW_CONFIG, target);
}

/** Parses the RTF preview's `html` (the editor's reading of the file) in an inert document and returns what it may show, plain styles included. */
export function sanitizeRtfPreview(html: string, target: Document = document): DocumentFragment {
  return clean(html, rtfPreviewPurifier(), RTF_PREVIEW_CONFIG, target);
}

/** The chat window's mirrored markup, reduced to the chat bar's own elements and attributes. */
export function sanitizeMirror(markup: string, target: Document = document): DocumentFragment {
  return clean(markup, mirrorPurifier(), MIRROR_CONFIG, target);
}
