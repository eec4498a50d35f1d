// Cuts a long RTF text into documents the reader can read one after another, so that a
// preview fills in over short tasks. The reader goes through the text once. A piece is the
// head (the text up to the first cut, read again before each piece and its paragraphs then
// left out) followed by the piece's own text, cut where a top-level paragraph has just ended.
// What the reader carries from one paragraph to the next is put back in front of the piece:
// at a paragraph that starts afresh (\pard\plain) nothing; elsewhere the top-level words met
// since the head that set the text's look or the paragraph's layout, the last of each kind.
// A top-level word whose effect is not known that way stops such cuts until a paragraph
// starts afresh, and anything that could change what the head set stops the cutting, the
// rest then read as one.
import { isDigit, isLetter } from "../rtf/rtfTable";

/** One document to read, and when its paragraphs begin with the head's, the head as a document of its own. */
export interface RtfPiece {
  text: string;
  head: string | null;
}

// Document-wide settings, wherever they stand, and binary data (whose bytes could be braces).
const GLOBAL_WORDS = new Set(["ansicpg", "mac", "deff", "fonttbl", "colortbl", "bin"]);

// Top-level words that each set one feature of the text's look, whatever it was before: the
// last of each feature stands for all of them. \plain sets every feature.
const LOOK_WORDS = new Map([
  ["b", "b"], ["i", "i"], ["f", "f"], ["fs", "fs"], ["cf", "cf"], ["strike", "strike"], ["ul", "ul"], ["ulnone", "ul"],
]);
// Top-level words of the paragraph's layout, which \pard sets back: put back in their order.
const LAYOUT_WORDS = new Set(["ql", "qc", "qr", "qj", "fi", "li", "ri", "sa", "sb", "sl", "slmult"]);
// Top-level words that stand for text and change nothing that follows.
const TEXT_WORDS = new Set([
  "par", "line", "tab", "u", "emdash", "endash", "bullet", "lquote", "rquote", "ldblquote", "rdblquote", "emspace", "enspace", "qmspace",
]);
// More layout words than a paragraph's own: not worth carrying in front of every piece.
const MOST_LAYOUT_WORDS = 32;


/** Whether the text at `at` is `\pard\plain` as whole words. */
const startsAfresh = (text: string, at: number): boolean => {
  if (!text.startsWith("\\pard\\plain", at)) return false;
  const after = text.charCodeAt(at + 11);
  return !isLetter(after) && !isDigit(after) && after !== 0x2d;
};

/** Where a piece may start, and the words that put back what the reader carried there. */
interface Cut {
  at: number;
  carried: string;
}

/**
 * The places, in order, where a top-level paragraph has just ended and the next can be read
 * after the head: each call gives the first one at or after `at`, or null when there is none
 * (or no longer a safe one).
 */
function cutFinder(text: string): { head: number; next(at: number): Cut | null } {
  const length = text.length;
  let i = 0;
  let depth = 0;
  // After a top-level \par with nothing since but line ends, which the reader skips.
  let afterPar = false;
  let head = -1;
  let stopped = false;
  // The top-level words met since the head that the reader carries into later paragraphs.
  let look = new Map<string, string>();
  let plain = false;
  let layout: string[] = [];
  let pard = false;
  // False once a top-level word was met whose effect on later paragraphs is not known, until
  // a paragraph starts afresh.
  let known = true;

  const carried = (): string | null => {
    if (!known || layout.length > MOST_LAYOUT_WORDS) return null;
    const words = [...(plain ? ["\\plain"] : []), ...look.values(), ...(pard ? ["\\pard"] : []), ...layout];
    // A space ends the last word, so that the piece's own text follows it unchanged.
    return words.length > 0 ? `${words.join(" ")} ` : "";
  };
  const startAfresh = (): void => {
    look = new Map();
    layout = [];
    plain = pard = true;
    known = true;
  };

  const next = (at: number): Cut | null => {
    while (!stopped && i < length) {
      const c = text.charCodeAt(i);
      if (afterPar && c !== 0x0d && c !== 0x0a) {
        afterPar = false;
        // A piece may start here, the closing brace of the document aside. The head ends at
        // the first such place: what comes before it is read before every piece.
        if (c !== 0x7d && head < 0) {
          head = i;
          look = new Map();
          layout = [];
          plain = pard = false;
          known = true;
          return { at: i, carried: "" };
        } else if (c !== 0x7d) {
          const words = startsAfresh(text, i) ? "" : carried();
          if (words !== null && i >= at) return { at: i, carried: words };
        }
      }
      if (c === 0x7b) {
        depth += 1;
        i += 1;
      } else if (c === 0x7d) {
        depth -= 1;
        i += 1;
        // The document has ended: what follows is read as it is.
        if (depth <= 0) stopped = true;
      } else if (c === 0x5c) {
        const wordStart = i + 1;
        if (!isLetter(text.charCodeAt(wordStart))) {
          i += 2;
          continue;
        }
        let end = wordStart;
        while (end < length && isLetter(text.charCodeAt(end))) end += 1;
        const word = text.slice(wordStart, end);
        let numberEnd = end;
        if (text.charCodeAt(numberEnd) === 0x2d) numberEnd += 1;
        while (numberEnd < length && isDigit(text.charCodeAt(numberEnd))) numberEnd += 1;
        const hasParam = numberEnd > end && isDigit(text.charCodeAt(numberEnd - 1));
        if (!hasParam) numberEnd = end;
        const start = i;
        // One space after a word ends it and is not text.
        i = text.charCodeAt(numberEnd) === 0x20 ? numberEnd + 1 : numberEnd;
        // A top-level \uc is the outermost group's own, which no paragraph resets.
        if (head >= 0 && (GLOBAL_WORDS.has(word) || (depth === 1 && word === "uc"))) {
          stopped = true;
          break;
        }
        if (depth !== 1) continue;
        afterPar = word === "par" && !hasParam;
        const written = text.slice(start, numberEnd);
        if (word === "pard" && !hasParam && startsAfresh(text, start)) startAfresh();
        else if (word === "plain" && !hasParam) {
          look = new Map();
          plain = true;
        } else if (word === "pard" && !hasParam) {
          layout = [];
          pard = true;
        } else if (LOOK_WORDS.has(word)) {
          // \fs without a size of its own changes nothing.
          if (word !== "fs" || (hasParam && Number(text.slice(end, numberEnd)) > 0)) {
            const kind = LOOK_WORDS.get(word)!;
            look.delete(kind);
            look.set(kind, written);
          }
        } else if (LAYOUT_WORDS.has(word)) layout.push(written);
        else if (!TEXT_WORDS.has(word)) known = false;
      } else {
        i += 1;
      }
    }
    return null;
  };
  next(0);
  return { head, next };
}

/**
 * The pieces of an RTF text, each at least the size `size(index)` gives for it (in characters)
 * but the last; the whole text as one piece when it has no place to cut.
 */
export function* rtfPieces(text: string, size: (index: number) => number): Generator<RtfPiece> {
  const cuts = cutFinder(text);
  if (cuts.head < 0) {
    yield { text, head: null };
    return;
  }
  // The head ends after a \par; where no space ended that word, one does so before a piece's text.
  const head = text.slice(0, cuts.head) + (isLetter(text.charCodeAt(cuts.head - 1)) ? " " : "");
  const headDocument = head + "}";
  let start = 0;
  let carried = "";
  for (let index = 0; ; index += 1) {
    const cut = cuts.next(Math.max(start + size(index), cuts.head + 1));
    const first = start === 0;
    if (cut === null) {
      yield first ? { text, head: null } : { text: head + carried + text.slice(start), head: headDocument };
      return;
    }
    yield first
      ? { text: text.slice(0, cut.at) + "}", head: null }
      : { text: head + carried + text.slice(start, cut.at) + "}", head: headDocument };
    start = cut.at;
    carried = cut.carried;
  }
}
