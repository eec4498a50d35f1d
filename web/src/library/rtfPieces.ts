// Cuts a long RTF text into documents the reader can read one after another, so that a
// preview fills in over short tasks. The reader goes through the text once, and at a
// paragraph that starts afresh (a top-level \par followed by \pard\plain) everything it
// carries is either reset or was set in the head: a piece read after the head's text gives
// the head's paragraphs and then its own, exactly as the whole would. Anything that could
// change what the head set stops the cutting, and the rest is read as one.

/** One document to read, and when its paragraphs begin with the head's, the head as a document of its own. */
export interface RtfPiece {
  text: string;
  head: string | null;
}

// Document-wide settings, wherever they stand, and binary data (whose bytes could be braces).
const GLOBAL_WORDS = new Set(["ansicpg", "mac", "deff", "fonttbl", "colortbl", "bin"]);

const isLetter = (c: number): boolean => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isDigit = (c: number): boolean => c >= 0x30 && c <= 0x39;

/**
 * The places, in order, where a paragraph starts afresh at the top level: each call gives the
 * first one at or after `at`, or -1 when there is none (or no longer a safe one).
 */
function cutFinder(text: string): { head: number; next(at: number): number } {
  const length = text.length;
  let i = 0;
  let depth = 0;
  // After a top-level \par with nothing since but line ends, which the reader skips.
  let afterPar = false;
  let head = -1;
  let stopped = false;

  const next = (at: number): number => {
    while (!stopped && i < length) {
      const c = text.charCodeAt(i);
      if (c === 0x7b) {
        depth += 1;
        afterPar = false;
        i += 1;
      } else if (c === 0x7d) {
        depth -= 1;
        afterPar = false;
        i += 1;
        // The document has ended: what follows is read as it is.
        if (depth <= 0) stopped = true;
      } else if (c === 0x5c) {
        const wordStart = i + 1;
        if (!isLetter(text.charCodeAt(wordStart))) {
          afterPar = false;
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
        const cut = i;
        const wasAfterPar = afterPar;
        afterPar = depth === 1 && word === "par" && !hasParam;
        // One space after a word ends it and is not text.
        i = text.charCodeAt(numberEnd) === 0x20 ? numberEnd + 1 : numberEnd;
        // A top-level \uc is the outermost group's own, which no paragraph resets.
        if (head >= 0 && (GLOBAL_WORDS.has(word) || (depth === 1 && word === "uc"))) {
          stopped = true;
          break;
        }
        if (
          wasAfterPar && depth === 1 && word === "pard" && !hasParam &&
          text.startsWith("\\plain", end) && !isLetter(text.charCodeAt(end + 6)) &&
          !isDigit(text.charCodeAt(end + 6)) && text.charCodeAt(end + 6) !== 0x2d
        ) {
          if (head < 0) head = cut;
          if (cut >= at && cut > 0) return cut;
        }
      } else {
        if (c !== 0x0d && c !== 0x0a) afterPar = false;
        i += 1;
      }
    }
    return -1;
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
  const head = text.slice(0, cuts.head);
  const headDocument = head + "}";
  let start = 0;
  for (let index = 0; ; index += 1) {
    const end = cuts.next(Math.max(start + size(index), cuts.head + 1));
    const first = start === 0;
    if (end < 0) {
      yield first ? { text, head: null } : { text: head + text.slice(start), head: headDocument };
      return;
    }
    yield first
      ? { text: text.slice(0, end) + "}", head: null }
      : { text: head + text.slice(start, end) + "}", head: headDocument };
    start = end;
  }
}
