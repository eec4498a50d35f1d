// Text the writer has typed may wait a frame before the editor reads it into its document (see
// editor/typedAfterPaint). Whatever else can decide on the document in that time (a key or a click
// anywhere in the page, a command's answer, an event from the program, the page hiding) has it
// read in first, so a save, a close, a reload or a draft never misses a letter already on screen.
const reads = new Set<() => void>();
let watching = false;

/** Reads in every typed letter still waiting, in every editor of the page. */
export function readWaitingInput(): void {
  for (const read of reads) read();
}

/** Adds an editor's `read` of its waiting letter (doing nothing when none waits); the answer removes it. */
export function readsWaitingInput(read: () => void): () => void {
  if (!watching) {
    watching = true;
    // Capture, so a handler anywhere in the page (a button, a list, a shortcut) sees the letter;
    // the page hiding comes before it goes, and its handlers store the recovery draft.
    for (const type of ["keydown", "pointerdown", "mousedown", "visibilitychange"]) addEventListener(type, readWaitingInput, true);
  }
  reads.add(read);
  return () => reads.delete(read);
}

/** `handler`, with waiting input read in before it runs. */
export function afterWaitingInput<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  return (...args: A): R => {
    readWaitingInput();
    return handler(...args);
  };
}
