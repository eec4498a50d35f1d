// The mirrored markup of the chat bar and its context dialog, cleaned before it is
// shown: only the elements and attributes the bar is built of pass, so nothing the
// main window sends can add a link, an image, a script or a style to the chat window.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = [
  "article", "b", "br", "button", "del", "details", "div", "em", "fieldset", "form", "h2", "h3", "h4",
  "i", "input", "ins", "label", "legend", "li", "ol", "optgroup", "option", "p", "section", "select",
  "small", "span", "strong", "summary", "textarea", "ul",
];
const ALLOWED_ATTR = [
  "aria-controls", "aria-describedby", "aria-expanded", "aria-hidden", "aria-label", "aria-live", "checked",
  "class", "data-chapter-id", "data-chat-proposal", "data-reference-path", "disabled", "for", "hidden", "id",
  "max", "maxlength", "min", "name", "open", "placeholder", "role", "rows", "selected", "step", "title",
  "type", "value",
];

/** The markup as a fragment of the allowed elements and attributes only. */
export function cleanMirror(markup: string): DocumentFragment {
  return DOMPurify.sanitize(markup, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
}
