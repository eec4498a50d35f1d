// The window coordinator: every window of the workspace runs one. It keeps each document
// open in one window only, moves documents between windows, and relays the steps that
// concern every window from main to the detached editor windows.
//
// Use: `createDocumentWindows(hooks)` once per page, with the shell's hooks (see
// `DocumentWindowHooks`). Before opening a document the shell asks `claim(doc)`: false
// means another window holds it and has been told to show it. After closing a tab it
// calls `forget(doc)`; a tab dropped outside the window goes to `drop(doc, point)`. A
// detached window calls `ready()` once its project is loaded and `closed()` when it goes.
// Main alone relays `saveAll`, `lockAll`, `history`, `mutation` and `resetAll` to the
// editor windows, one after the other, and `shutdown` closes them. The windows talk
// through "document-window-message" requests and replies. A window working on a request
// says so every few seconds; a request fails only after 20 seconds without a word from
// the other window, and at once, as closed, when main learns that window has gone.
import type { ProjectOverview } from "../records";
import { newUuid } from "../uuid";
import {
  chapterRef,
  documentKey,
  isReply,
  isWorking,
  MAIN_WINDOW,
  readDocumentRef,
  readDocumentRefs,
  readMessage,
  referenceRef,
  type DocumentRef,
  type DocumentWindowMessage,
  type DocumentWindowRequest,
  type ScreenPoint,
} from "./documentRef";
import { isWithin, remapPath } from "../library/tree";
import { pagePlatform, type WindowPlatform } from "./windowPlatform";

/** A reference or group that was created, given a new name or removed, as main relays it. */
export interface ReferenceMutation {
  /** The command that changed the library, such as "rename_reference" or "remove_reference". */
  command: string;
  /** The command's arguments; `path` is the reference or group it acted on. */
  args: Record<string, unknown>;
  /** The path after the change (the new name of a renamed reference or group). */
  path?: string | null;
  /** The project overview after the change. */
  project: ProjectOverview;
}

/**
 * What the shell of a window gives the coordinator. Hooks may answer a promise; their
 * failure goes back to the window that asked.
 */
export interface DocumentWindowHooks<Status = unknown> {
  /** The open project's root, or null. */
  getRoot(): string | null;
  /** Whether this window's tab strip has no tab. */
  isEmpty(): boolean;
  /** Takes a document handed to this window: refresh the project, then open it without claiming. */
  accept(doc: DocumentRef): void | Promise<void>;
  /** Saves and closes a document that leaves this window, keeping the claim. */
  release(doc: DocumentRef): void | Promise<void>;
  /** Opens a document this window owns without claiming (and jumps to `doc.tag` when set). */
  focus(doc: DocumentRef): void | Promise<void>;
  /** Saves the open documents. */
  save(): void | Promise<void>;
  /** Reloads the project overview and resets the workspace to it. */
  reset(): void | Promise<void>;
  /** With true saves first; then makes the workspace inert (true) or usable (false). */
  lock(locked: boolean): void | Promise<void>;
  /** Takes a library change made in main. */
  mutation(record: ReferenceMutation): void | Promise<void>;
  /** Handles the statuses of a history poll made in main, in order. */
  history(list: Status[]): void | Promise<void>;
  /** Shows a message; `isError` marks an error. */
  notice(text: string, isError?: boolean): void;
  /** The documents open in this window. */
  held(): DocumentRef[];
  /** The exports of this window's documents that hold unsaved words (main's close warning asks). */
  drafts?(): unknown | Promise<unknown>;
  /**
   * Drops the unsaved words of a document open here: it shows its file's text again, or
   * fails saying why it cannot (main's card discards the document's recovery draft).
   */
  discard?(doc: DocumentRef): void | Promise<void>;
  /**
   * Main: an editor window went while it still held these documents (ended by the shell,
   * given up after crashes, or closed without handing them back); their unsaved words, if
   * any, are now only in their recovery drafts.
   */
  ended?(docs: DocumentRef[]): void;
}

/** An editor window's answer when main asks for its unsaved drafts. */
export interface WindowDraftsAnswer {
  label: string;
  /** Its drafts, as the window sent them; absent when it did not answer. */
  drafts?: unknown;
  error?: string;
  /** When it did not answer: the documents main's records gave it when it was asked. */
  held?: DocumentRef[];
  /** Whether it went before it answered (its documents' words are in their recovery drafts). */
  closed?: boolean;
}

/** What the coordinator answers. */
export interface DocumentWindows<Status = unknown> {
  /** This window's label: "main" or "editor-" and a UUID. */
  readonly ownLabel: string;
  /** Asks main for the document: true when this window owns it now, false when another does and shows it. */
  claim(doc: DocumentRef): Promise<boolean>;
  /** Tells main that this window no longer holds the document. */
  forget(doc: DocumentRef): Promise<void>;
  /** Asks main to move the document from `from` (default: here) to `target` (default: a new window). */
  transfer(doc: DocumentRef, target?: string | null, from?: string | null): Promise<boolean>;
  /** Asks main to move the document to the window whose tab strip is under `point`, or to a new window. */
  drop(doc: DocumentRef, point: ScreenPoint): Promise<boolean>;
  /**
   * Waits until this window listens; a detached window then reports to main that it is
   * ready (after its page was loaded again, with the documents it opened again, and main
   * hands back the others it holds).
   */
  ready(): Promise<void>;
  /** Tells main that this window is going, waiting at most CLOSED_WAIT_MS for its answer; never fails. */
  closed(): Promise<void>;
  /** Main: every editor window saves, one after the other; then fails with the first failure. */
  saveAll(): Promise<void>;
  /** Main: every editor window locks (saving first) or unlocks; then fails with the first failure. */
  lockAll(locked: boolean): Promise<void>;
  /** Main: hands a history poll's statuses to every editor window; failures become error notices. */
  history(list: Status[]): Promise<void>;
  /** Main: moves or drops the owner entries a library change touches, then tells every editor window. */
  mutation(record: ReferenceMutation): Promise<void>;
  /** Main: every editor window resets to the project; then nobody owns anything. */
  resetAll(): Promise<void>;
  /** Main, desktop program: closes every editor window. */
  shutdown(): Promise<void>;
  /** Main: each editor window's unsaved drafts, or why it did not hand them over. */
  unsavedDrafts(): Promise<WindowDraftsAnswer[]>;
  /**
   * Main: the window that holds the document, if any, drops its unsaved words and shows its
   * file again; fails with that window's reason when it cannot.
   */
  discard(doc: DocumentRef): Promise<void>;
  /** Main: the label of the window that holds the document, or null. */
  owner(doc: DocumentRef): string | null;
  /** Shows a message as an error notice. */
  error(message: string): void;
}

/** How long a request waits for a reply, or for word that the other window still works on it. */
export const REQUEST_TIMEOUT_MS = 20_000;
/** How often a window working on another window's request says so. */
export const WORKING_BEAT_MS = 5_000;
/** How often main looks whether a new window has reported ready. */
export const READY_POLL_MS = 50;
/** How long a window that goes waits for main to take note. */
export const CLOSED_WAIT_MS = 1_000;
/**
 * How long a new window may take to report ready. A loaded machine can take many seconds
 * to start a page; a window that goes before it is ready fails the wait at once.
 */
export const READY_TIMEOUT_MS = 90_000;

// The failures a window sees, as they reach the user.
export const NO_REPLY_TEXT = "The other editor window did not respond. Your document remains saved.";
/** The time-out of a save or lock relay: the save did not end, so nothing is known to be saved. */
export const NO_SAVE_REPLY_TEXT = "The other editor window did not finish saving in time.";
/** A save or lock relay to a window that went (or was ended by the shell) before it answered. */
export const CLOSED_BEFORE_SAVE_TEXT = "The other editor window closed before it finished saving.";
/** Any other request to a window that went before it answered. */
export const CLOSED_WINDOW_TEXT = "The other editor window has closed.";
export const MAIN_ONLY_TEXT = "Document ownership belongs to the main editor.";
export const OTHER_PROJECT_TEXT = "This document belongs to a different project.";
export const MOVED_TAB_TEXT = "This tab has moved. Select it in its current window.";
export const NOT_STARTED_TEXT = "The new editor window could not start.";
export const GONE_DESTINATION_TEXT = "The destination editor is no longer open.";
export const UNKNOWN_ACTION_TEXT = "Unknown editor window action.";

/** The failure of a request whose window went before it answered: news of a close, not of a fault. */
export class WindowClosedError extends Error {}

/** Whether a request's failure must say the document may not be saved. */
const aboutSaving = (action: string): boolean => action === "save" || action === "lock";

const closedFailure = (action: string): WindowClosedError =>
  new WindowClosedError(aboutSaving(action) ? CLOSED_BEFORE_SAVE_TEXT : CLOSED_WINDOW_TEXT);

/** The message text of a failure: an Error's message, or a rejection's own text. */
function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function readPoint(value: unknown): ScreenPoint {
  const point = value as Partial<ScreenPoint> | null;
  if (!Number.isFinite(point?.x) || !Number.isFinite(point?.y)) {
    throw new Error("The screen point sent by the other window is not valid.");
  }
  return { x: point!.x!, y: point!.y! };
}

function readLabel(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string") throw new Error("The window label sent by the other window is not valid.");
  return value;
}

/** What an action answers, and what to do once the answer has been sent. */
interface Outcome {
  result: unknown;
  after?: () => Promise<void>;
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
  /** Starts the time-out again; the other window has just said it still works on this. */
  arm(): void;
  timer: ReturnType<typeof setTimeout> | undefined;
  target: string;
  action: string;
}

interface TransferOrder {
  root: unknown;
  doc: DocumentRef;
  target: string | null;
  holder: string;
}

/** Makes this window's coordinator; `platform` is the page's own unless a test gives one. */
export function createDocumentWindows<Status = unknown>(
  hooks: DocumentWindowHooks<Status>,
  platform: WindowPlatform = pagePlatform(),
): DocumentWindows<Status> {
  const ownLabel = platform.ownLabel;
  const isMain = ownLabel === MAIN_WINDOW;
  const pending = new Map<string, Pending>();
  // Main's records; the other windows keep them empty.
  let owners = new Map<string, string>();
  const known = new Set<string>();
  const ready = new Set<string>([MAIN_WINDOW]);
  // Windows main has opened that have not reported ready: how to fail each one's wait.
  const starting = new Map<string, (error: Error) => void>();
  // Windows main gave up waiting for; one that reports ready after all is closed again.
  const abandoned = new Set<string>();
  // Windows main learned have gone: a request to one of them fails at once, as closed.
  const gone = new Set<string>();
  let chain: Promise<unknown> = Promise.resolve();
  // A window takes and lets go of documents in the order it was asked: a release sent
  // after a late accept must find the document open.
  let handover: Promise<unknown> = Promise.resolve();
  let reportedReady = false;

  // ---- transport ----

  const send = async (message: DocumentWindowMessage): Promise<void> => {
    if (message.target === ownLabel) {
      receive(message);
      return;
    }
    await platform.post(message);
  };

  const receive = (payload: unknown): void => {
    const message = readMessage(payload);
    if (!message || message.target !== ownLabel) return;
    if (isWorking(message)) {
      pending.get(message.working)?.arm();
      return;
    }
    if (isReply(message)) {
      const entry = pending.get(message.reply);
      if (!entry) return;
      pending.delete(message.reply);
      clearTimeout(entry.timer);
      if (typeof message.error === "string") entry.reject(new Error(message.error));
      else entry.resolve(message.result);
      return;
    }
    void answer(message);
  };

  const answer = async (request: DocumentWindowRequest): Promise<void> => {
    const reply = { source: ownLabel, target: request.source, reply: request.request };
    // A long action (a transfer that starts a window, a save) keeps the asker waiting.
    const beat =
      request.source === ownLabel
        ? undefined
        : setInterval(() => {
            void send({ source: ownLabel, target: request.source, working: request.request }).catch(() => {});
          }, WORKING_BEAT_MS);
    let outcome: Outcome;
    try {
      outcome = await perform(request);
    } catch (error) {
      clearInterval(beat);
      await send({ ...reply, error: messageOf(error) }).catch(() => {});
      return;
    }
    clearInterval(beat);
    try {
      await send({ ...reply, result: outcome.result });
    } catch (error) {
      await send({ ...reply, error: messageOf(error) }).catch(() => {});
      return;
    }
    await outcome.after?.().catch(() => {});
  };

  const listening: Promise<void> = (async () => {
    await platform.listenMessages(receive);
    if (isMain) await platform.listenClosedWindows(windowClosed);
  })();
  // A failed registration is reported by each request that waits for it.
  listening.catch(() => {});

  const request = async (target: string, action: string, data?: unknown): Promise<unknown> => {
    await listening;
    if (gone.has(target)) throw closedFailure(action);
    const id = newUuid();
    return new Promise<unknown>((resolve, reject) => {
      const entry: Pending = {
        resolve,
        reject,
        timer: undefined,
        target,
        action,
        arm() {
          // A request to this window is answered here, however long it takes: only
          // another window can stop answering.
          if (target === ownLabel) return;
          clearTimeout(entry.timer);
          entry.timer = setTimeout(() => {
            pending.delete(id);
            reject(new Error(aboutSaving(action) ? NO_SAVE_REPLY_TEXT : NO_REPLY_TEXT));
          }, REQUEST_TIMEOUT_MS);
        },
      };
      entry.arm();
      pending.set(id, entry);
      const message: DocumentWindowRequest = { source: ownLabel, target, request: id, action };
      if (data !== undefined) message.data = data;
      send(message).catch((error: unknown) => {
        if (!pending.delete(id)) return;
        clearTimeout(entry.timer);
        reject(error instanceof Error ? error : new Error(messageOf(error)));
      });
    });
  };

  // ---- main's records ----

  function windowClosed(label: string): void {
    // Main outlives every report about itself: when it goes, the program goes.
    if (label === MAIN_WINDOW) return;
    const left = heldBy(label);
    owners = new Map([...owners].filter(([, owner]) => owner !== label));
    known.delete(label);
    ready.delete(label);
    gone.add(label);
    abandoned.delete(label);
    starting.get(label)?.(new Error(NOT_STARTED_TEXT));
    // Nothing asked of a window that went will be answered, even when it answered just
    // before it went and the answer was lost with it: every wait on it ends now, as closed.
    for (const [id, entry] of pending) {
      if (entry.target !== label) continue;
      pending.delete(id);
      clearTimeout(entry.timer);
      entry.reject(closedFailure(entry.action));
    }
    if (left.length > 0) {
      try {
        hooks.ended?.(left);
      } catch {
        // The record is the shell's; the window is gone either way.
      }
    }
  }

  /** The documents `label` owns, as refs rebuilt from their owner keys. */
  const heldBy = (label: string): DocumentRef[] =>
    [...owners]
      .filter(([, owner]) => owner === label)
      .map(([key]) => {
        const id = key.slice(key.indexOf(":") + 1);
        return key.startsWith("reference:") ? referenceRef(id) : chapterRef({ id, title: "" });
      });

  const onChain = <T>(task: () => Promise<T>): Promise<T> => {
    const run = chain.then(task);
    chain = run.catch(() => {});
    return run;
  };

  const inOrder = (step: () => void | Promise<void>): Promise<void> => {
    const run = handover.then(step);
    handover = run.catch(() => {});
    return run;
  };

  const checkRoot = (root: unknown): void => {
    if (root !== hooks.getRoot()) throw new Error(OTHER_PROJECT_TEXT);
  };

  const claimFor = async (requester: string, root: unknown, doc: DocumentRef): Promise<boolean> => {
    checkRoot(root);
    const key = documentKey(doc);
    const owner = owners.get(key);
    if (owner !== undefined && owner !== requester) {
      try {
        await request(owner, "focus", doc);
        return false;
      } catch (error) {
        // An owner that went has let the document go: it is free for the requester.
        if (!(error instanceof WindowClosedError) || owners.has(key)) throw error;
      }
    }
    owners.set(key, requester);
    return true;
  };

  const waitUntilReady = (label: string): Promise<void> =>
    new Promise((resolve, reject) => {
      const opened = Date.now();
      const stop = (error?: Error): void => {
        clearInterval(timer);
        starting.delete(label);
        if (error) reject(error);
        else resolve();
      };
      starting.set(label, stop);
      const timer = setInterval(() => {
        if (ready.has(label)) stop();
        else if (Date.now() - opened >= READY_TIMEOUT_MS) stop(new Error(NOT_STARTED_TEXT));
      }, READY_POLL_MS);
    });

  const openNewWindow = async (): Promise<string> => {
    const label = `editor-${newUuid()}`;
    // Known (and sent relays) only once it reports ready: until its page listens, a message
    // to it would be lost and its asker would wait out the time-out.
    try {
      await platform.openEditorWindow(label);
      await waitUntilReady(label);
    } catch (error) {
      abandoned.add(label);
      throw error;
    }
    return label;
  };

  const transferNow = async ({ root, doc, target, holder }: TransferOrder): Promise<boolean> => {
    checkRoot(root);
    const key = documentKey(doc);
    if (owners.get(key) !== holder) throw new Error(MOVED_TAB_TEXT);
    const destination = target ?? (await openNewWindow());
    if (destination === holder) return true;
    if (!ready.has(destination)) throw new Error(GONE_DESTINATION_TEXT);

    try {
      await request(holder, "release", doc);
    } catch (error) {
      // A holder that went has saved and closed the document on its way: it moves on.
      if (!(error instanceof WindowClosedError)) throw error;
    }
    try {
      await request(destination, "accept", doc);
    } catch (failure) {
      // The document goes back where it was; the holder never stopped owning it. A
      // destination that only answered too late lets it go again once its accept ends,
      // so the document is never open in two windows, and an editor window left empty goes.
      const destinationWent = failure instanceof WindowClosedError;
      if (!destinationWent) {
        void request(destination, "release", doc)
          .then(() => (destination === MAIN_WINDOW ? undefined : request(destination, "closeIfEmpty")))
          .catch(() => {});
      }
      if (!gone.has(holder)) await request(holder, "accept", doc);
      throw destinationWent ? new Error(GONE_DESTINATION_TEXT) : failure;
    }
    owners.set(key, destination);

    if (holder !== MAIN_WINDOW) {
      try {
        await request(holder, "closeIfEmpty");
      } catch (error) {
        // A holder that went (its answer lost with it, or closed by hand) is what was asked for.
        if (!(error instanceof WindowClosedError)) hooks.notice(String(error), true);
      }
    }
    return true;
  };

  const dropFrom = async (
    requester: string,
    root: unknown,
    doc: DocumentRef,
    point: ScreenPoint,
  ): Promise<boolean> => {
    const candidates = [...known, MAIN_WINDOW].filter((label) => label !== requester && ready.has(label));
    let destination: string | null = null;
    for (const label of candidates) {
      // A window that cannot answer is not under the pointer.
      const inside = await request(label, "hitTest", point).catch(() => false);
      if (inside === true) {
        destination = label;
        break;
      }
    }
    return onChain(() => transferNow({ root, doc, target: destination, holder: requester }));
  };

  const hitTest = async (point: ScreenPoint): Promise<boolean> => {
    const box = platform.tabStripBox();
    if (!box) return false;
    const origin = await platform.clientOrigin();
    if (!origin) return false;
    const { x, y, scale } = origin;
    return (
      x + box.left * scale <= point.x &&
      point.x < x + box.right * scale &&
      y + box.top * scale <= point.y &&
      point.y < y + box.bottom * scale
    );
  };

  const showSelf = async (): Promise<void> => {
    // The document is open here already; a window that cannot be raised still holds it.
    await platform.showSelf().catch(() => {});
  };

  /**
   * Main's page loaded again after a crash starts with empty records while the editor
   * windows still hold their documents: it asks each window the shell has open what it
   * holds. A window that does not answer stays known, so the close flow still asks it to save.
   */
  const recoverRecords = async (): Promise<void> => {
    const labels = await platform.editorWindows().catch((): string[] => []);
    await Promise.all(
      labels.map(async (label) => {
        known.add(label);
        const docs = await request(label, "held").catch(() => null);
        if (!Array.isArray(docs)) return;
        ready.add(label);
        for (const doc of readDocumentRefs(docs)) {
          const key = documentKey(doc);
          if (!owners.has(key)) owners.set(key, label);
        }
      }),
    );
  };
  // Claims run on the chain, so none is decided before the records are back.
  if (isMain && platform.reloaded === true) void onChain(recoverRecords);

  // ---- actions ----

  const perform = async (message: DocumentWindowRequest): Promise<Outcome> => {
    const { source, data } = message;
    const fields = (data ?? {}) as Record<string, unknown>;
    switch (message.action) {
      case "focus":
        await hooks.focus(readDocumentRef(data));
        await showSelf();
        return { result: true };
      case "accept":
        await inOrder(() => hooks.accept(readDocumentRef(data)));
        await showSelf();
        return { result: true };
      case "release":
        await inOrder(() => hooks.release(readDocumentRef(data)));
        return { result: undefined };
      case "closeIfEmpty": {
        const empty = !isMain && hooks.isEmpty();
        if (!empty) return { result: false };
        return {
          result: true,
          after: async () => {
            await closed();
            await platform.closeSelf();
          },
        };
      }
      case "save":
        await hooks.save();
        return { result: true };
      case "lock":
        await hooks.lock(data === true);
        return { result: true };
      case "mutation":
        await hooks.mutation(data as ReferenceMutation);
        return { result: true };
      case "history":
        await hooks.history(Array.isArray(data) ? (data as Status[]) : []);
        return { result: true };
      case "reset":
        await hooks.reset();
        return { result: true };
      case "hitTest":
        return { result: await hitTest(readPoint(data)) };
      case "held":
        return { result: hooks.held() };
      case "drafts":
        return { result: (await hooks.drafts?.()) ?? [] };
      case "discard":
        await hooks.discard?.(readDocumentRef(data));
        return { result: true };
      case "ready": {
        if (source !== MAIN_WINDOW) known.add(source);
        gone.delete(source);
        // A window whose page was loaded anew (it crashed) has opened again what it kept
        // of its own; it is handed back the rest of what it holds here, which opens with
        // its recovery drafts. What it opened is its own unless another window holds it
        // (main's page too may have started over and lost its records).
        let held: DocumentRef[] = [];
        if (fields.reloaded === true) {
          const reopened = new Set<string>();
          for (const doc of readDocumentRefs(fields.held)) {
            const key = documentKey(doc);
            reopened.add(key);
            if (!owners.has(key)) owners.set(key, source);
          }
          held = heldBy(source).filter((doc) => !reopened.has(documentKey(doc)));
        }
        ready.add(source);
        // A new window main stopped waiting for is empty: it goes again.
        const late = abandoned.delete(source);
        return {
          result: true,
          after: async () => {
            if (late) await request(source, "closeIfEmpty").catch(() => {});
            for (const doc of held) {
              await request(source, "focus", doc).catch((error: unknown) => {
                if (!(error instanceof WindowClosedError)) hooks.notice(messageOf(error), true);
              });
            }
          },
        };
      }
      case "closed":
        windowClosed(source);
        return { result: true };
      case "forget": {
        const key = documentKey(readDocumentRef(data));
        if (owners.get(key) === source) owners.delete(key);
        return { result: true };
      }
      case "claim":
      case "transfer":
      case "drop":
        if (!isMain) throw new Error(MAIN_ONLY_TEXT);
        break;
      default:
        throw new Error(isMain ? UNKNOWN_ACTION_TEXT : MAIN_ONLY_TEXT);
    }
    const doc = readDocumentRef(fields.doc);
    if (message.action === "claim") {
      return { result: await onChain(() => claimFor(source, fields.root, doc)) };
    }
    if (message.action === "drop") {
      return { result: await dropFrom(source, fields.root, doc, readPoint(fields.point)) };
    }
    const target = readLabel(fields.target);
    const holder = readLabel(fields.from) ?? source;
    return { result: await onChain(() => transferNow({ root: fields.root, doc, target, holder })) };
  };

  // ---- operations ----

  async function closed(): Promise<void> {
    if (isMain) return;
    // Main answers at once. When it is gone (given up after its page crashed twice) the
    // window does not wait out the usual time-out: the core tells main anyway.
    await Promise.race([
      request(MAIN_WINDOW, "closed").catch(() => {}),
      new Promise((resolve) => setTimeout(resolve, CLOSED_WAIT_MS)),
    ]);
  }

  /** Sends one action to every known editor window in turn; answers the failures. */
  const relay = async (action: string, data?: unknown): Promise<unknown[]> => {
    const failures: unknown[] = [];
    if (!isMain) return failures;
    for (const label of [...known]) {
      try {
        await request(label, action, data);
      } catch (error) {
        failures.push(error);
      }
    }
    return failures;
  };

  const relayOrFail = async (action: string, data?: unknown): Promise<void> => {
    const failures = await relay(action, data);
    if (failures.length > 0) throw failures[0];
  };

  /** Asks every known editor window in turn for its unsaved drafts; a window that fails gives its failure. */
  const unsavedDrafts = async (): Promise<WindowDraftsAnswer[]> => {
    const answers: WindowDraftsAnswer[] = [];
    if (!isMain) return answers;
    for (const label of [...known]) {
      // Read before asking: a window the shell ends while it is asked leaves main's records
      // before its request fails, and what it held must still be read from its drafts.
      const held = heldBy(label);
      try {
        answers.push({ label, drafts: await request(label, "drafts") });
      } catch (error) {
        const answer: WindowDraftsAnswer = { label, error: messageOf(error), held };
        if (error instanceof WindowClosedError) answer.closed = true;
        answers.push(answer);
      }
    }
    return answers;
  };

  const relayAndReport = async (action: string, data?: unknown): Promise<void> => {
    // A window that went needs no news.
    for (const failure of await relay(action, data)) {
      if (!(failure instanceof WindowClosedError)) hooks.notice(String(failure), true);
    }
  };

  const remapOwners = (record: ReferenceMutation): void => {
    const base = record.args?.path;
    if (typeof base !== "string") return;
    const renamedTo = record.command === "rename_reference" && typeof record.path === "string" ? record.path : null;
    if (renamedTo === null && record.command !== "remove_reference") return;
    const prefix = "reference:";
    const next = new Map<string, string>();
    for (const [key, owner] of owners) {
      const path = key.startsWith(prefix) ? key.slice(prefix.length) : null;
      if (path === null || !isWithin(path, base)) next.set(key, owner);
      else if (renamedTo !== null) next.set(prefix + remapPath(path, base, renamedTo), owner);
    }
    owners = next;
  };

  return {
    ownLabel,
    claim: async (doc) => (await request(MAIN_WINDOW, "claim", { root: hooks.getRoot(), doc })) === true,
    forget: async (doc) => {
      await request(MAIN_WINDOW, "forget", doc);
    },
    transfer: async (doc, target = null, from = null) =>
      (await request(MAIN_WINDOW, "transfer", { root: hooks.getRoot(), doc, target, from })) === true,
    drop: async (doc, point) => {
      const at = await platform.dropPoint(point);
      return (await request(MAIN_WINDOW, "drop", { root: hooks.getRoot(), doc, point: at })) === true;
    },
    ready: async () => {
      await listening;
      if (isMain) return;
      // Only the first report of a page loaded again asks for its documents; a window
      // reports ready again after every reset.
      const reloaded = platform.reloaded === true && !reportedReady;
      reportedReady = true;
      await request(MAIN_WINDOW, "ready", reloaded ? { reloaded, held: hooks.held() } : undefined);
    },
    closed,
    saveAll: () => relayOrFail("save"),
    lockAll: (locked) => relayOrFail("lock", locked),
    history: (list) => relayAndReport("history", list),
    mutation: async (record) => {
      if (isMain) remapOwners(record);
      await relayAndReport("mutation", record);
    },
    resetAll: async () => {
      try {
        await relayAndReport("reset");
      } finally {
        if (isMain) owners = new Map();
      }
    },
    shutdown: async () => {
      if (isMain) await platform.closeEditorWindows();
    },
    unsavedDrafts,
    discard: async (doc) => {
      if (!isMain) return;
      const owner = owners.get(documentKey(doc));
      if (owner === undefined) return;
      try {
        await request(owner, "discard", doc);
      } catch (error) {
        // A window that went holds nothing any more.
        if (!(error instanceof WindowClosedError)) throw error;
      }
    },
    owner: (doc) => owners.get(documentKey(doc)) ?? null,
    error: (message) => hooks.notice(message, true),
  };
}
