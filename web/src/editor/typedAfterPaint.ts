// A typed letter is put into the page by the engine itself; ProseMirror then reads it back into
// its document, and the edit's listeners (the draft, the toolbar) follow. Done in between the
// letter and the frame that shows it, that reading held each key's frame back by 2 ms or so
// on a loaded machine. Here the engine's insertion of typed text is read after the frame that
// shows it instead, and anything that asks for the editor's state before then (a key, a click,
// a save, a command) has it read first, so nothing ever sees the document without the letter.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { afterNextPaint } from "./caretAfterPaint";
import { readsWaitingInput } from "../waitingInput";

/** The parts of ProseMirror's DOM observer this uses (its own, undocumented). */
interface DomObserver {
  queue: MutationRecord[];
  flushingSoon: number;
  flush(readSelection?: boolean): void;
  forceFlush(always?: boolean): void;
}

/** ProseMirror's lookup of a prop in the view's props and then its plugins'. */
type SomeProp = (this: EditorView, name: string, f?: (value: unknown) => unknown) => unknown;

const observerOf = (view: EditorView): DomObserver => (view as unknown as { domObserver: DomObserver }).domObserver;

// Whether a view has a typed letter waiting to be read in.
const waits = new WeakMap<EditorView, () => boolean>();

/** Whether `view` holds a typed letter, at a collapsed caret, that its document does not have yet. */
export const typedTextWaits = (view: EditorView): boolean => waits.get(view)?.() ?? false;

/** Longest wait for the frame: a hidden page draws none. */
export const TYPED_READ_LATEST_MS = 200;

/**
 * Defers ProseMirror's reading of text the engine has just typed into `view` until the frame
 * showing it is painted (`afterPaint`). Answers the undo.
 */
export function readTypedTextAfterPaint(view: EditorView, afterPaint: (work: () => void) => void = afterNextPaint): () => void {
  const observer = observerOf(view);
  const dom = view.dom;
  // Set by a typed insertion (`beforeinput`) until its task ends; taken by the reading it causes.
  let typed = false;
  // The timer of the deferred reading. It sits in ProseMirror's own slot for a later reading,
  // so ProseMirror's key, pointer and composition handlers read it first (and empty the slot).
  let waiting = -1;
  let state = view.state;

  const pending = (): boolean => waiting >= 0 && observer.flushingSoon === waiting;
  waits.set(view, pending);
  const readNow = (): void => {
    const mine = pending();
    waiting = -1;
    if (mine) observer.forceFlush();
  };
  const unlist = readsWaitingInput(readNow);
  const onBeforeInput = (event: InputEvent): void => {
    typed = event.inputType === "insertText" && !event.isComposing && !view.composing && view.editable && view.state.selection.empty;
    if (typed) window.setTimeout(() => (typed = false), 0);
  };
  const own = observer.flush;
  const flush = (readSelection?: boolean): void => {
    // The engine's own insertion of a typed letter changes text and nothing else; anything more
    // (a new text node, a break removed) is read at once as before. ProseMirror passes over
    // changes of the editor element's own attributes.
    if (typed && observer.flushingSoon < 0 && observer.queue.some((record) => record.type === "characterData") &&
        observer.queue.every((record) => record.type === "characterData" || (record.type === "attributes" && record.target === dom))) {
      typed = false;
      const timer = window.setTimeout(readNow, TYPED_READ_LATEST_MS);
      waiting = timer;
      observer.flushingSoon = timer;
      afterPaint(() => {
        if (waiting !== timer) return;
        window.clearTimeout(timer);
        readNow();
      });
      return;
    }
    own.call(observer, readSelection);
  };
  observer.flush = flush;
  // ProseMirror looks its plugins' props up in the state for every event it handles, a key's
  // release or the engine's input event among them. The plugins are the same with the letter
  // or without it, so that lookup alone does not read the letter in; what a prop does may.
  let lookingUp = false;
  const internal = view as unknown as { someProp: SomeProp };
  const ownSomeProp = internal.someProp;
  const someProp: SomeProp = function (this: EditorView, name, f) {
    if (!pending()) return ownSomeProp.call(this, name, f);
    const before = lookingUp;
    lookingUp = true;
    try {
      return ownSomeProp.call(this, name, f && ((prop: unknown) => {
        const inside = lookingUp;
        lookingUp = false;
        try {
          return f(prop);
        } finally {
          lookingUp = inside;
        }
      }));
    } finally {
      lookingUp = before;
    }
  };
  internal.someProp = someProp;
  dom.addEventListener("beforeinput", onBeforeInput as EventListener, true);
  // Whoever reads the state while a letter waits gets it with the letter in.
  Object.defineProperty(view, "state", {
    configurable: true,
    enumerable: true,
    get: (): EditorState => {
      if (!lookingUp && pending()) readNow();
      return state;
    },
    set: (value: EditorState) => {
      state = value;
    },
  });

  return () => {
    // The view is going (or its plugins change, which reads the state first): nothing waits.
    if (pending()) {
      window.clearTimeout(waiting);
      observer.flushingSoon = -1;
    }
    waiting = -1;
    unlist();
    waits.delete(view);
    dom.removeEventListener("beforeinput", onBeforeInput as EventListener, true);
    if (observer.flush === flush) delete (observer as Partial<DomObserver>).flush;
    if (internal.someProp === someProp) delete (internal as Partial<typeof internal>).someProp;
    delete (view as { state?: EditorState }).state;
    view.state = state;
  };
}

/** Reads typed text into the document after the frame that shows it (see above). */
export const typedAfterPaint = Extension.create({
  name: "typedAfterPaint",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("typedAfterPaint"),
        view: (view) => ({ destroy: readTypedTextAfterPaint(view) }),
      }),
    ];
  },
});
