// The one sanitiser of the pages: markup from data is parsed in an inert document and
// copied node by node into the page's document, keeping only the elements and attributes
// on the allow-lists of one configuration per use. Nothing outside the lists survives, so
// an element or attribute that engines add later stays out as well, and since the copy is
// built from nodes, never re-serialised, no markup can change meaning on a second parse.

interface Policy {
  /** Elements copied, lower-case HTML names. */
  tags: ReadonlySet<string>;
  /** Attributes copied, lower-case names. */
  attributes: ReadonlySet<string>;
  /** Whether the content of an element that is not copied stays (as its allowed descendants). */
  keepContent: boolean;
  /** Whether an attribute's value may stay on its element. */
  value?: (element: string, attribute: string, value: string) => boolean;
}

// Elements whose content is never text for reading, dropped with what they hold.
const DROPPED_WITH_CONTENT = new Set([
  "script", "style", "template", "noscript", "noembed", "noframes", "iframe", "object", "embed",
  "title", "head", "xmp", "plaintext", "select", "textarea", "datalist", "dialog", "svg", "math",
]);

// Previews of reference files: elements for reading only. No media, links, forms, dialogs,
// details or anything else a click or a load could act on; attributes that can neither name
// another element (`for`, `form`, `list`, `headers`, invoker targets, `aria-*`, `id`…) nor
// carry a behaviour, a style or an address.
const PREVIEW: Policy = {
  tags: new Set([
    "h1", "h2", "h3", "h4", "h5", "h6", "p", "br", "hr", "div", "span",
    "ul", "ol", "li", "dl", "dt", "dd",
    "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td", "colgroup", "col",
    "strong", "b", "em", "i", "u", "s", "del", "ins", "sub", "sup", "small", "mark", "abbr",
    "blockquote", "q", "cite", "code", "pre", "kbd", "samp", "var",
  ]),
  attributes: new Set(["alt", "title", "lang", "dir", "colspan", "rowspan", "span", "start", "reversed"]),
  // The text of a dropped link, label or button stays as plain text.
  keepContent: true,
};

// The chat window's mirror of the chat bar and its dialog: the program's own markup, so
// it keeps the bar's controls and their links to each other, and nothing else.
const MIRROR_INPUT_TYPES = new Set(["button", "submit", "checkbox", "radio", "number", "text"]);
const MIRROR: Policy = {
  tags: new Set([
    "article", "b", "br", "button", "del", "details", "div", "em", "fieldset", "form", "h2", "h3", "h4",
    "i", "input", "ins", "label", "legend", "li", "ol", "optgroup", "option", "p", "section", "select",
    "small", "span", "strong", "summary", "textarea", "ul",
  ]),
  attributes: new Set([
    "aria-controls", "aria-describedby", "aria-expanded", "aria-hidden", "aria-label", "aria-live", "checked",
    "class", "data-chat-chapter-id", "data-chat-proposal", "data-chat-reference-path", "disabled", "for", "hidden", "id",
    "max", "maxlength", "min", "name", "open", "placeholder", "role", "rows", "selected", "step", "title",
    "type", "value",
  ]),
  keepContent: false,
  value: (_element, attribute, value) => attribute !== "type" || MIRROR_INPUT_TYPES.has(value.toLowerCase()),
};

const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

function copyInto(source: Node, destination: Node, owner: Document, policy: Policy): void {
  // Explicit stacks rather than recursion: reference files can nest deeply.
  const stack: Array<[Node, Node]> = [[source, destination]];
  while (stack.length > 0) {
    const [from, to] = stack.pop()!;
    // The nodes still to copy into `to`, the next one last.
    const pending = Array.from(from.childNodes).reverse();
    while (pending.length > 0) {
      const child = pending.pop()!;
      if (child.nodeType === Node.TEXT_NODE) {
        to.appendChild(owner.createTextNode(child.textContent ?? ""));
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      const element = child as Element;
      const tag = element.localName;
      // Foreign markup (SVG, MathML) is never shown, not even its text.
      if (element.namespaceURI !== HTML_NAMESPACE) continue;
      if (!policy.tags.has(tag)) {
        // The content of a dropped element takes its place, unless it is never for reading.
        if (policy.keepContent && !DROPPED_WITH_CONTENT.has(tag)) {
          for (let node = element.lastChild; node; node = node.previousSibling) pending.push(node);
        }
        continue;
      }
      const copy = owner.createElement(tag);
      for (const attribute of Array.from(element.attributes)) {
        const name = attribute.name.toLowerCase();
        if (attribute.namespaceURI !== null || !policy.attributes.has(name)) continue;
        if (policy.value && !policy.value(tag, name, attribute.value)) continue;
        copy.setAttribute(name, attribute.value);
      }
      to.appendChild(copy);
      stack.push([element, copy]);
    }
  }
}

function clean(markup: string, policy: Policy, target: Document): DocumentFragment {
  // DOMParser makes an inert document: nothing in it loads or runs.
  const inert = new DOMParser().parseFromString(`<!doctype html><body>${markup}`, "text/html");
  const fragment = target.createDocumentFragment();
  copyInto(inert.body, fragment, target, policy);
  return fragment;
}

/** Parses reference `html` in an inert document and returns what a preview may show, as a fragment of `target`. */
export function sanitizePreview(html: string, target: Document = document): DocumentFragment {
  return clean(html, PREVIEW, target);
}

/** The chat window's mirrored markup, reduced to the chat bar's own elements and attributes. */
export function sanitizeMirror(markup: string, target: Document = document): DocumentFragment {
  return clean(markup, MIRROR, target);
}
