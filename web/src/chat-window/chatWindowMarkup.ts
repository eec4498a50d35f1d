// The mirrored markup of the chat bar and its context dialog, rebuilt before it is
// shown: the markup is parsed in an inert document and copied node by node, keeping
// only the elements and attributes the bar is built of. Anything else (links, images,
// scripts, styles, handlers, foreign namespaces) is dropped with its content, so
// nothing the main window sends can add such an element to the chat window.

const ALLOWED_TAGS = new Set([
  "article", "b", "br", "button", "del", "details", "div", "em", "fieldset", "form", "h2", "h3", "h4",
  "i", "input", "ins", "label", "legend", "li", "ol", "optgroup", "option", "p", "section", "select",
  "small", "span", "strong", "summary", "textarea", "ul",
]);
const ALLOWED_ATTRIBUTES = new Set([
  "aria-controls", "aria-describedby", "aria-expanded", "aria-hidden", "aria-label", "aria-live", "checked",
  "class", "data-chat-chapter-id", "data-chat-proposal", "data-chat-reference-path", "disabled", "for", "hidden", "id",
  "max", "maxlength", "min", "name", "open", "placeholder", "role", "rows", "selected", "step", "title",
  "type", "value",
]);
const ALLOWED_TYPES = new Set(["button", "submit", "checkbox", "radio", "number", "text"]);
const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

function copyChildren(from: Node, to: Node, owner: Document): void {
  for (const child of Array.from(from.childNodes)) {
    if (child.nodeType === 3) {
      to.appendChild(owner.createTextNode(child.textContent ?? ""));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const element = child as Element;
    const tag = element.localName;
    if (element.namespaceURI !== HTML_NAMESPACE || !ALLOWED_TAGS.has(tag)) continue;
    const copy = owner.createElement(tag);
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      if (!ALLOWED_ATTRIBUTES.has(name)) continue;
      if (name === "type" && !ALLOWED_TYPES.has(attribute.value.toLowerCase())) continue;
      copy.setAttribute(name, attribute.value);
    }
    // A textarea's text is its initial value; it is copied as text like any other.
    copyChildren(element, copy, owner);
    to.appendChild(copy);
  }
}

/** The markup as a fragment of the allowed elements and attributes only. */
export function cleanMirror(markup: string): DocumentFragment {
  const inert = new DOMParser().parseFromString(`<!doctype html><body>${markup}`, "text/html");
  const fragment = document.createDocumentFragment();
  copyChildren(inert.body, fragment, document);
  return fragment;
}
