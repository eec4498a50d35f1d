// The reference editor: one text reference at a time in the writing area, plain text in a
// text area with tags anchored by offset, RTF in a rich editor with tags as nodes. Loads and
// saves through the core's text commands, keeps every unsaved edit as a recovery draft and
// saves 850 ms after the last edit. A long RTF reference's draft holds only the blocks changed
// since the document its file reads as, so that it fits the storage and costs little to write.
import type { Editor } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { EditorState } from "@tiptap/pm/state";
import { choiceDialog } from "../choiceDialog";
import { countWords } from "../chapterHelpers";
import { documentWords } from "../editor/wordCount";
import { documentTags } from "../editor/writingTag";
import { holdEditorInput, keepState, setEditorEditable, showDocument, showDocumentInSlices, type SlicedShow } from "../editor/mainEditor";
import { restoreScrollPlace, scrollPlace, TOP_PLACE, type ScrollPlace } from "../editor/settleScroll";
import { editorTagTarget, type TagTarget } from "../editor/tagTarget";
import type { EditorNode, TagEntry } from "../records";
import { fromRTF as convertFromRTF, toRTF as convertToRTF } from "../rtf/rtfConverter";
import {
  insertRichTags,
  referenceTagEntries,
  remapPlainTags,
  splitRichTags,
  stripWritingTags,
  type Anchor,
  type PlainAnchor,
  type RichAnchor,
} from "../tagHelpers";
import { isWithin, remapPath } from "../library/tree";
import { afterPause, FOLLOW_PAUSE_MS, paced, paintedTurn, pageTurn, whenIdle } from "../pageTurn";
import { documentFromJSON } from "../editor/documentSteps";
import { clampedTags, drawTagStrip, lineOf } from "./plainTagStrip";
import { heldDrafts, type HeldDrafts } from "../main/keptDrafts";
import { draftWriter, type WriterClock } from "../main/recoveryDraft";
import {
  keepUnreadableReferenceDraft,
  readReferenceDraft,
  recombineReference,
  referenceBase,
  referenceDraftKey,
  removeReferenceDraft,
  writeReferenceChanges,
  writeReferenceDraft,
  type ReferenceBase,
} from "./referenceDraft";

/** How long after the last edit the reference is saved. */
export const REFERENCE_AUTOSAVE_MS = 850;

/** References shorter than this (in characters) keep whole drafts, which need no file read back. */
export const LONG_REFERENCE_CHARS = 64_000;

export const REFERENCE_STORAGE_FULL = "Recovery storage is full. Save this reference now.";
export const TAGS_STALE = "This reference changed externally. Review the tag positions before saving.";
export const RECOVERED_REFERENCE = "Recovered reference edits. Review them, then Save.";
export const UNREADABLE_REFERENCE_DRAFT = "The reference recovery draft could not be read.";
export const PROJECT_CHANGED_OPENING = "The project changed while opening this reference.";
/** The refusal of an RTF document the rich editor cannot hold whole. */
export const RTF_NOT_OPENED = "This RTF cannot be opened in the editor without losing content. Use Open to edit it.";
export const NO_PLAIN_REFERENCE = "No plain text reference is open.";
/** The core's refusal of a save whose file or tag record changed since it was loaded. */
export const REFERENCE_CONFLICT =
  "This reference changed outside Quenfall. Your draft is kept in the editor. Copy it before reopening the file to review the external version.";

/** The reference shown in the editor. */
export interface ActiveReference {
  root: string;
  path: string;
  revision: string;
  fileRevision: string;
  rtf: boolean;
}

/** The answer of "load_reference_text". */
export interface ReferenceText {
  text: string;
  revision: string;
  fileRevision: string;
  tags: Anchor[];
  tagsStale: boolean;
}

/** The recovered-draft export of the active reference. */
export interface DraftExport {
  name: string;
  extension: string;
  content: string;
}

/** Timers, so that tests can run the autosave without waiting. */
export interface ReferenceTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** What the page gives the reference editor. */
export interface ReferenceEditorDeps {
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  getRoot: () => string | null;
  status: (text: string, isError?: boolean) => void;
  notice: (text: string, isError?: boolean) => void;
  onMode: (active: ActiveReference | null) => void;
  /** The file was written: by this editor's own save (`own`), or read again from disk. */
  onSaved: (path: string, own: boolean) => void;
  onChanged: () => void;
  /** Builds the rich editor on `element`; it must call `onEdit` on every document change. */
  createRichEditor: (element: HTMLElement, options: { onEdit: () => void }) => Editor;
  /** The writing area's paper, which receives the editors. */
  paper: HTMLElement;
  /** The writing area's scroller. */
  scroller: () => HTMLElement | null;
  wordCount: (text: string) => void;
  storage: Storage;
  /** Draft keys that hold unreadable text storage could not move aside; nothing is written there. */
  held?: HeldDrafts;
  timers?: ReferenceTimers;
  /** The draft writer's clock (see `draftWriter`); the page's own unless a test gives one. */
  clock?: WriterClock;
  /** Runs `work` off the typing path (idle time, or soon); the page's idle time unless a test gives one. */
  defer?: (work: () => void) => void;
  /** Settles when the page may go on, between the slices of a long document; a page turn unless a test gives one. */
  turn?: () => Promise<void>;
  /** Writes the draft where the writer chooses ("export_file"); answers the path or null. */
  exportFile?: (draft: DraftExport) => Promise<string | null>;
  /** The RTF converter; the pages' own unless a test gives one. */
  rtf?: { fromRTF: (text: string) => Promise<EditorNode>; toRTF: (doc: EditorNode) => Promise<string> };
}

/** The reference editor's operations. */
export interface ReferenceEditor {
  open(path: string): Promise<void>;
  save(): Promise<void>;
  close(): void;
  rename(oldPath: string, newPath: string): Promise<void>;
  reload(): Promise<void>;
  /** Drops the unsaved words of the reference shown: its file's text again, without asking. */
  discardUnsaved(): Promise<void>;
  forget(path: string): void;
  clearSessions(): void;
  tagTarget(): TagTarget | null;
  tagTargets(): { rich: TagTarget; plain: TagTarget };
  tags(): TagEntry[] | null;
  exportDraft(): Promise<DraftExport | null>;
  plainArea(): HTMLTextAreaElement | null;
  replacePlain(text: string): void;
  formatEditor(): Editor | null;
  /** The rich editor itself, shown or not (for bindings made once). */
  richEditor(): Editor;
  active(): ActiveReference | null;
  dirty(): boolean;
  /** Whether the last save was refused because the file changed outside the program. */
  conflicted(): boolean;
  setBusy(busy: boolean): void;
  focus(): void;
}

interface KeptView {
  root: string;
  revision: string;
  rich: EditorState | null;
  tags: PlainAnchor[];
  selectionStart: number;
  selectionEnd: number;
  scroll: ScrollPlace;
  areaScroll: number;
}

/** The last path component, split at "/" or "\". */
export function referenceFileName(path: string): string {
  return path.split(/[\\/]/).at(-1) ?? path;
}

/** The recovered-draft file name: the name without its last extension, "-recovered." and rtf or txt. */
export function draftExportName(path: string, rtf: boolean): string {
  const name = referenceFileName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${stem}-recovered.${rtf ? "rtf" : "txt"}`;
}

function dialogMarkup(): HTMLDialogElement {
  return choiceDialog({
    id: "reference-reload-dialog",
    title: "Reload reference from disk?",
    text: "Copy any text you want to keep first. Reloading replaces your unsaved draft with the file on disk.",
    errorId: "reference-reload-error",
    buttons: [
      { id: "reference-reload-export", label: "Export my draft first", className: "outline" },
      { id: "reference-reload-confirm", label: "Reload from disk", className: "primary" },
      { id: "reference-reload-cancel", label: "Keep editing", className: "quiet" },
    ],
  }).dialog;
}

/**
 * The tag-free document of `blocks` (under the document's `attrs`, such as the head of the file
 * it was read from) and its tags as rich anchors, as `splitRichTags` gives them for the whole, a
 * block at a time with a pause for `turn` now and then: the whole of a long reference in one
 * task held the keys typed while it was saved.
 */
export async function splitBlocksInSteps(
  blocks: readonly ProseMirrorNode[],
  attrs: Record<string, unknown>,
  turn: () => Promise<void>,
): Promise<{ content: EditorNode; tags: RichAnchor[] }> {
  const pause = paced(turn);
  const content: EditorNode[] = [];
  const tags: RichAnchor[] = [];
  for (const block of blocks) {
    const split = splitRichTags({ type: "doc", content: [block.toJSON() as EditorNode] });
    for (const tag of split.tags) {
      const [, ...inner] = tag.path;
      tags.push(tag.path.length === 0 ? { ...tag, index: content.length } : { ...tag, path: [content.length, ...inner] });
    }
    content.push(...(split.content.content ?? []));
    const due = pause();
    if (due) await due;
  }
  const document: EditorNode = Object.keys(attrs).length > 0 ? { type: "doc", attrs: { ...attrs }, content } : { type: "doc", content };
  return { content: document, tags };
}

/** Creates the window's reference editor inside `deps.paper`. */
export function referenceEditor(deps: ReferenceEditorDeps): ReferenceEditor {
  const timers: ReferenceTimers = deps.timers ?? {
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const clock: WriterClock = deps.clock ?? {
    now: () => performance.now(),
    setTimeout: (run, ms) => timers.setTimeout(run, ms),
    clearTimeout: (handle) => timers.clearTimeout(handle),
    whenIdle: (run) => whenIdle(run, 100),
  };
  const defer = deps.defer ?? ((work: () => void) => whenIdle(work, 400));
  const rtfConverter = deps.rtf ?? { fromRTF: convertFromRTF, toRTF: convertToRTF };
  const held = deps.held ?? heldDrafts();

  const area = document.createElement("textarea");
  area.id = "reference-text-editor";
  area.setAttribute("aria-label", "Reference text editor");
  area.spellcheck = true;
  area.hidden = true;
  const richHost = document.createElement("div");
  richHost.id = "reference-rich-editor";
  richHost.hidden = true;
  const strip = document.createElement("div");
  strip.id = "reference-text-tags";
  strip.className = "reference-text-tags";
  strip.hidden = true;
  deps.paper.append(strip, area, richHost);
  const dialog = dialogMarkup();
  document.body.append(dialog);
  const dialogError = dialog.querySelector<HTMLElement>("#reference-reload-error")!;

  let active: ActiveReference | null = null;
  let dirty = false;
  let edits = 0;
  let timer: unknown = null;
  // The save in flight answers whether it succeeded, so that waiters never retry a refusal.
  let saving: Promise<boolean> | null = null;
  let lastFailure: unknown = null;
  let conflict = false;
  // Settles once a rename has fetched the moved file's revision.
  let renaming: Promise<void> | null = null;
  let plainTags: PlainAnchor[] = [];
  let lastText = "";
  let loading = false;
  let busy = false;
  const watchers: Array<() => void> = [];
  const kept = new Map<string, KeptView>();
  // A long RTF document goes into the rich editor in slices: while it does, the editor holds
  // only its first part, which is never saved, exported or kept alone. `shownNumber` counts
  // documents put into the editors, so a fill stops when the editor is closed or given another.
  let fill: SlicedShow | null = null;
  let shownNumber = 0;
  const filled = async (): Promise<void> => {
    while (fill) await fill.done;
  };
  // The document the active long RTF reference's file reads as, which its draft's changes are
  // made over; null while drafts are whole (a short document, a recovered whole draft, plain text).
  let base: ReferenceBase | null = null;
  // A short document's whole draft costs little to write and needs no file to be read back.
  const longBase = (blocks: readonly ProseMirrorNode[]): ReferenceBase | null => {
    const made = referenceBase(blocks);
    return made.size >= LONG_REFERENCE_CHARS ? made : null;
  };

  const rich = deps.createRichEditor(richHost, { onEdit: () => recordEdit() });
  setEditorEditable(rich, false);
  const richTarget = editorTagTarget(rich);

  const isPlain = (): boolean => active !== null && !active.rtf;
  /** The rich editor's whole document: with the blocks still to come while it fills in. */
  const richJSON = (): EditorNode => {
    const json = rich.getJSON() as EditorNode;
    const rest = fill?.rest() ?? [];
    if (rest.length > 0) json.content = [...(json.content ?? []), ...rest.map((block) => block.toJSON() as EditorNode)];
    return json;
  };
  /** The rich editor's top-level blocks: with the blocks still to come while it fills in. */
  const richBlocks = (): readonly ProseMirrorNode[] => {
    const shown = rich.state.doc.content.content;
    const rest = fill?.rest() ?? [];
    return rest.length > 0 ? [...shown, ...rest] : shown;
  };
  // Counted per block for a rich document, so that a count after an edit reads only what changed.
  const words = (): number => (active?.rtf ? documentWords(rich.state.doc) : countWords(area.value));

  const cancelTimer = (): void => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };

  const isHeld = (root: string, path: string): boolean => held.held(referenceDraftKey(root, path));

  // A draft is removed only when it is this editor's own: unreadable text held under the
  // key stays until the writer exports or discards it.
  const removeDraft = (root: string, path: string): void => {
    if (!isHeld(root, path)) removeReferenceDraft(deps.storage, root, path);
  };

  // The unreadable draft moves to a key of its own; when storage refuses the copy it stays
  // under its key, which no new draft may then replace.
  const keepUnreadable = (root: string, path: string): void => {
    deps.notice(UNREADABLE_REFERENCE_DRAFT, true);
    if (keepUnreadableReferenceDraft(deps.storage, root, path)) {
      held.changed();
      return;
    }
    held.hold(referenceDraftKey(root, path));
    deps.notice(REFERENCE_STORAGE_FULL, true);
  };

  const writeDraft = (): boolean => {
    if (!active) return true;
    if (isHeld(active.root, active.path)) return false;
    if (active.rtf && base) return writeReferenceChanges(deps.storage, active.root, active.path, active.revision, base, richBlocks());
    const text = active.rtf ? richJSON() : area.value;
    return writeReferenceDraft(deps.storage, active.root, active.path, {
      text,
      tags: active.rtf ? [] : plainTags.map((tag) => ({ ...tag })),
      revision: active.revision,
    });
  };

  const drawStrip = (): void => {
    drawTagStrip(strip, area.value, isPlain() ? plainTags : null);
  };

  const searchChanged = (): void => {
    area.dispatchEvent(new Event("search-content-change", { bubbles: true }));
  };

  // Drafts are written at once while that is cheap, else gathered as a long chapter's are;
  // a draft storage refuses leaves the file as the only place for the text, so it is saved.
  const drafts = draftWriter(
    writeDraft,
    () => {
      deps.notice(REFERENCE_STORAGE_FULL, true);
      if (!conflict) save().catch(() => {});
    },
    clock,
  );
  // Nothing typed may wait in memory when the page goes away.
  if (typeof window !== "undefined") {
    window.addEventListener("pagehide", () => drafts.flush());
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") drafts.flush();
    });
  }

  // The word count and the tag lists read the whole document, so they follow the edits
  // once the writer pauses rather than on every key: a long reference's keys, handled slower
  // than the page's idle wait, otherwise paid for both on each one.
  const followEdits = afterPause(timers, FOLLOW_PAUSE_MS, defer, () => {
    if (!active || loading) return;
    deps.wordCount(`${words()} words`);
    deps.onChanged();
  });

  const recordEdit = (): void => {
    if (!active || loading) return;
    if (isPlain()) {
      plainTags = remapPlainTags(plainTags, lastText, area.value);
      lastText = area.value;
      drawStrip();
      for (const watcher of watchers) watcher();
    }
    dirty = true;
    edits += 1;
    deps.status("Unsaved");
    drafts.request();
    followEdits();
    // An open find follows the rich editor's own changes as they are drawn; a text area's
    // value cannot be followed so.
    if (isPlain()) searchChanged();
    cancelTimer();
    // After a refusal for a file changed outside the program the autosave still runs, one
    // save per pause, so the status keeps saying that the edits are not saved.
    timer = timers.setTimeout(() => {
      timer = null;
      saveAll(false).catch(() => {});
    }, REFERENCE_AUTOSAVE_MS);
  };

  area.addEventListener("input", () => recordEdit());

  const keepView = (): void => {
    if (!active || dirty || fill) return;
    kept.set(active.path, {
      root: active.root,
      revision: active.revision,
      rich: active.rtf ? keepState(rich) : null,
      tags: plainTags.map((tag) => ({ ...tag })),
      selectionStart: area.selectionStart,
      selectionEnd: area.selectionEnd,
      scroll: scrollPlace(deps.scroller(), active.rtf ? rich.view.dom : null),
      areaScroll: area.scrollTop,
    });
  };

  const saveOnce = async (): Promise<void> => {
    const shown = active!;
    const counter = edits;
    let text: string;
    let tags: Anchor[];
    // The blocks are never changed in place: typing goes on while they are written out.
    const saved = shown.rtf ? richBlocks() : null;
    const savedAttrs = rich.state.doc.attrs;
    if (saved) {
      deps.status("Saving…");
      const split = await splitBlocksInSteps(saved, savedAttrs, deps.turn ?? pageTurn);
      tags = split.tags;
      text = await rtfConverter.toRTF(split.content);
    } else {
      text = area.value;
      tags = clampedTags(plainTags, text.length);
      deps.status("Saving…");
    }
    const answer = await deps.call<{ revision: string; fileRevision: string }>("save_reference_text", {
      root: shown.root,
      path: shown.path,
      text,
      tags,
      revision: shown.revision,
    });
    // Another reference may have become active, or this one renamed, while the core saved.
    if (active !== shown) return;
    conflict = false;
    shown.revision = answer.revision;
    shown.fileRevision = answer.fileRevision;
    // The file now reads as the document saved: later changes are made over it.
    if (saved) base = longBase(saved);
    drafts.cancel();
    if (edits === counter) {
      dirty = false;
      removeDraft(shown.root, shown.path);
      deps.status("Saved");
    } else {
      if (!writeDraft()) deps.notice(REFERENCE_STORAGE_FULL, true);
      deps.status("Unsaved");
    }
    deps.onSaved(shown.path, true);
  };

  /**
   * Saves what the editor holds. A save for a pause (`all` false) leaves edits typed while it
   * ran to the next pause: saved at once, a long reference was saved over and over while the
   * writer typed. Every other save returns only once all is saved.
   */
  const saveAll = async (all: boolean): Promise<void> => {
    cancelTimer();
    // A save may fail: what it was to save is kept in storage first.
    drafts.flush();
    // A save writes the document the writer sees once it is all in.
    await filled();
    // A save during a rename waits for the moved file's revision: the old one is refused.
    while (renaming) await renaming;
    if (saving) {
      const succeeded = await saving;
      if (!succeeded) throw lastFailure;
      if (dirty && all) return saveAll(all);
      return;
    }
    for (;;) {
      if (!active || !dirty) return;
      const running = saveOnce().then(
        () => true,
        (error: unknown) => {
          lastFailure = error;
          return false;
        },
      );
      saving = running;
      const succeeded = await running;
      if (saving === running) saving = null;
      if (!succeeded) {
        if (String(lastFailure) === REFERENCE_CONFLICT) conflict = true;
        deps.status("Save failed", true);
        deps.notice(String(lastFailure), true);
        throw lastFailure;
      }
      // Edits that arrived while the save ran wait for the writer's next pause, whose autosave
      // their edit armed; any other save writes them at once. A refusal is never saved again.
      if (!all && dirty) {
        if (timer === null) {
          timer = timers.setTimeout(() => {
            timer = null;
            saveAll(false).catch(() => {});
          }, REFERENCE_AUTOSAVE_MS);
        }
        return;
      }
      cancelTimer();
    }
  };
  const save = (): Promise<void> => saveAll(true);

  const show = (element: "area" | "rich" | null): void => {
    area.hidden = element !== "area";
    richHost.hidden = element !== "rich";
    setEditorEditable(rich, element === "rich");
    area.disabled = busy;
  };

  const focus = (): void => {
    if (!active) return;
    if (active.rtf) rich.view.focus();
    else area.focus();
  };

  /**
   * The rich editor's document of an RTF reading with its rich anchors, built with pauses in
   * which the page answers; throws when it does not fit the editor's schema.
   */
  const richDocument = (content: EditorNode, anchors: readonly Anchor[]): Promise<ProseMirrorNode> =>
    documentFromJSON(rich.schema, insertRichTags(content, anchors), deps.turn ?? pageTurn);

  /**
   * Shows a document or a kept state in the rich editor, a long one in slices between which
   * the page answers and paints. When the whole is in, what speaks of all of it (word count,
   * tags, find) is brought up to date; a fill that stops because the project changed, or
   * fails, leaves no reference open, so nothing of a part is ever saved over the file.
   */
  const startFill = (shown: ProseMirrorNode | EditorState, wanted: () => boolean, hold?: boolean): SlicedShow => {
    const number = (shownNumber += 1);
    // Each slice waits for the frame that shows the one before: the engine lays a slice out
    // in that frame, and a slice put in ahead of it would add its own work to the same stall.
    const started = showDocumentInSlices(rich, shown, deps.turn ?? paintedTurn, () => number === shownNumber && wanted(), hold);
    if (started.rest().length === 0) return started;
    fill = started;
    const finished = (complete: boolean): void => {
      if (fill === started) fill = null;
      if (number !== shownNumber) return;
      if (!complete) {
        if (active?.rtf) {
          active = null;
          close();
        }
        return;
      }
      if (!active?.rtf || loading) return;
      deps.wordCount(`${words()} words`);
      deps.onChanged();
      searchChanged();
    };
    started.done.then(finished, () => {
      finished(false);
      deps.notice(RTF_NOT_OPENED, true);
    });
    return started;
  };
  const convert = async (text: string): Promise<EditorNode> => rtfConverter.fromRTF(text);

  const open = async (path: string): Promise<void> => {
    const rootNow = deps.getRoot();
    if (active && active.path === path && active.root === rootNow) {
      focus();
      return;
    }
    await save();
    keepView();
    const root = deps.getRoot();
    if (root === null) throw new Error(PROJECT_CHANGED_OPENING);
    const loaded = await deps.call<ReferenceText>("load_reference_text", { root, path });
    if (deps.getRoot() !== root) throw new Error(PROJECT_CHANGED_OPENING);
    const isRtf = path.toLowerCase().endsWith(".rtf");
    const content = isRtf ? await convert(loaded.text) : loaded.text;
    // Reading a long RTF reference, building its nodes and building its view each take
    // seconds: between them the page answers what waited and paints.
    if (isRtf) await pageTurn();
    if (deps.getRoot() !== root) throw new Error(PROJECT_CHANGED_OPENING);
    let richShown: ProseMirrorNode | EditorState | null = null;
    try {
      if (isRtf) richShown = await richDocument(content as EditorNode, loaded.tags ?? []);
    } catch {
      // The document does not fit this editor: opening it would lose or damage parts of it.
      throw new Error(RTF_NOT_OPENED);
    }
    if (deps.getRoot() !== root) throw new Error(PROJECT_CHANGED_OPENING);

    loading = true;
    // Editable before the document arrives: switching `contenteditable` on a shown
    // document restyles and lays out all of it; while the host is hidden it costs nothing.
    if (isRtf) setEditorEditable(rich, true);
    cancelTimer();
    active = { root, path, revision: loaded.revision, fileRevision: loaded.fileRevision, rtf: isRtf };
    base = null;
    dirty = false;
    conflict = false;
    edits += 1;
    const text = isRtf ? "" : (content as string);
    plainTags = isRtf
      ? []
      : (loaded.tags ?? [])
          .filter((tag): tag is PlainAnchor => tag?.kind === "plain")
          .map((tag) => ({ ...tag, offset: Math.max(0, Math.min(tag.offset, text.length)) }));
    try {
      if (!isRtf) area.value = text;
      if (loaded.tagsStale) deps.notice(TAGS_STALE);
      const lookup = readReferenceDraft(deps.storage, root, path, isRtf);
      let recovered = false;
      if (lookup.kind === "unreadable") {
        keepUnreadable(root, path);
      } else if (lookup.kind === "draft") {
        try {
          if (isRtf) {
            // The draft holds its tags in its own text.
            richShown = rich.schema.nodeFromJSON(lookup.draft.text);
            richShown.check();
          } else {
            area.value = lookup.draft.text as string;
            if (lookup.hasTags) plainTags = lookup.draft.tags.map((tag) => ({ ...tag }));
          }
          active.revision = lookup.draft.revision;
          dirty = true;
          recovered = true;
          deps.notice(RECOVERED_REFERENCE);
        } catch {
          keepUnreadable(root, path);
        }
      } else if (lookup.kind === "changes") {
        // Changes go together with the very file they were made over, and with no other: a
        // file changed since leaves them aside, offered to the writer.
        const read = richShown as ProseMirrorNode;
        const recombined = lookup.changes.revision === loaded.revision ? recombineReference(read, lookup.changes) : null;
        if (recombined) {
          base = referenceBase(read.content.content);
          richShown = recombined;
          dirty = true;
          recovered = true;
          deps.notice(RECOVERED_REFERENCE);
        } else {
          keepUnreadable(root, path);
        }
      }
      const view = kept.get(path);
      const keptFits = !recovered && view !== undefined && view.root === root && view.revision === loaded.revision;
      if (keptFits) {
        if (isRtf && view.rich) richShown = view.rich;
        if (!isRtf) {
          plainTags = view.tags.map((tag) => ({ ...tag }));
          area.setSelectionRange(view.selectionStart, view.selectionEnd);
          area.scrollTop = view.areaScroll;
        }
      }
      if (isRtf && !recovered && richShown) {
        base = longBase((richShown instanceof EditorState ? richShown.doc : richShown).content.content);
      }
      lastText = area.value;
      drawStrip();
      show(isRtf ? "rich" : "area");
      deps.onMode(active);
      // A new document is open once its first part is in; a kept state comes back whole first,
      // since its scroll place and undo history speak of all of it.
      const started = richShown ? startFill(richShown, () => deps.getRoot() === root) : null;
      if (started && richShown instanceof EditorState) {
        if (!(await started.done)) {
          // Nothing of a document cut short is kept for a later open.
          if (active?.path === path) {
            active = null;
            close();
          }
          throw new Error(PROJECT_CHANGED_OPENING);
        }
      }
      deps.status(dirty ? "Recovered edits" : "Saved");
      deps.wordCount(`${words()} words`);
      focus();
      const scroller = deps.scroller();
      if (scroller) restoreScrollPlace(scroller, isRtf ? rich.view.dom : null, keptFits ? view.scroll : TOP_PLACE);
    } finally {
      loading = false;
    }
  };

  const close = (): void => {
    // A dirty reference closed without a save keeps its newest draft.
    drafts.flush();
    keepView();
    shownNumber += 1;
    cancelTimer();
    active = null;
    base = null;
    dirty = false;
    conflict = false;
    edits += 1;
    plainTags = [];
    loading = true;
    try {
      area.value = "";
      lastText = "";
    } finally {
      loading = false;
    }
    show(null);
    drawStrip();
    deps.onMode(null);
  };

  const reloadNow = async (): Promise<void> => {
    const shown = active;
    if (!shown) return;
    const loaded = await deps.call<ReferenceText>("load_reference_text", { root: shown.root, path: shown.path });
    if (active !== shown || deps.getRoot() !== shown.root) return;
    const content = shown.rtf ? await convert(loaded.text) : loaded.text;
    if (shown.rtf) await pageTurn();
    if (active !== shown || deps.getRoot() !== shown.root) return;
    const node = shown.rtf ? await richDocument(content as EditorNode, loaded.tags ?? []) : null;
    if (active !== shown || deps.getRoot() !== shown.root) return;
    loading = true;
    let read: ProseMirrorNode | null = null;
    try {
      if (node) {
        read = node;
        // Held: the reload's edits arrive only once the file's whole text is in.
        const complete = await startFill(node, () => active === shown && deps.getRoot() === shown.root, true).done;
        if (!complete) {
          if (active === shown) {
            active = null;
            close();
          }
          return;
        }
      } else area.value = content as string;
    } finally {
      loading = false;
    }
    drafts.cancel();
    removeDraft(shown.root, shown.path);
    if (read) base = longBase(read.content.content);
    shown.revision = loaded.revision;
    shown.fileRevision = loaded.fileRevision;
    plainTags = shown.rtf
      ? []
      : (loaded.tags ?? [])
          .filter((tag): tag is PlainAnchor => tag?.kind === "plain")
          .map((tag) => ({ ...tag, offset: Math.max(0, Math.min(tag.offset, area.value.length)) }));
    lastText = area.value;
    drawStrip();
    if (loaded.tagsStale) deps.notice(TAGS_STALE);
    dirty = false;
    conflict = false;
    edits += 1;
    deps.status("Saved");
    deps.wordCount(`${words()} words`);
    searchChanged();
    if (dialog.open) dialog.close();
    deps.onSaved(shown.path, false);
    focus();
  };

  // The reference the open reload dialog was opened for; its confirm acts for nothing else.
  let reloadFor: ActiveReference | null = null;
  dialog.addEventListener("close", () => {
    reloadFor = null;
  });

  const reloadReporting = (): void => {
    if (!dialog.open || reloadFor === null || reloadFor !== active) return;
    reloadNow().catch((error: unknown) => deps.notice(String(error), true));
  };

  const reload = async (): Promise<void> => {
    if (!active) return;
    cancelTimer();
    if (saving) await saving;
    if (dirty) {
      dialogError.textContent = "";
      reloadFor = active;
      if (!dialog.open) dialog.showModal();
      return;
    }
    await reloadNow();
  };

  const discardUnsaved = async (): Promise<void> => {
    if (!active) return;
    cancelTimer();
    if (saving) await saving.catch(() => {});
    await reloadNow();
  };

  const exportDraft = async (): Promise<DraftExport | null> => {
    await filled();
    if (!active) return null;
    const content = active.rtf
      ? await rtfConverter.toRTF(stripWritingTags(richJSON()) ?? { type: "doc", content: [] })
      : area.value;
    return { name: draftExportName(active.path, active.rtf), extension: active.rtf ? "rtf" : "txt", content };
  };

  dialog.querySelector("#reference-reload-confirm")!.addEventListener("click", reloadReporting);
  dialog.querySelector("#reference-reload-cancel")!.addEventListener("click", () => dialog.close());
  dialog.querySelector("#reference-reload-export")!.addEventListener("click", () => {
    dialogError.textContent = "";
    const exportFile = deps.exportFile;
    if (!exportFile) {
      dialogError.textContent = "Copy the text from the editor before reloading.";
      return;
    }
    exportDraft()
      .then((draft) => (draft ? exportFile(draft) : null))
      .then((written) => {
        if (written) deps.notice(`Draft exported to ${written}.`);
      })
      .catch((error: unknown) => {
        dialogError.textContent = String(error);
      });
  });

  const rename = async (oldPath: string, newPath: string): Promise<void> => {
    const shown = active;
    if (!shown || !isWithin(shown.path, oldPath)) return;
    const moved = remapPath(shown.path, oldPath, newPath);
    const before = shown.path;
    shown.path = moved;
    if (dirty) {
      if (!writeDraft()) deps.notice(REFERENCE_STORAGE_FULL, true);
    }
    removeDraft(shown.root, before);
    // The tag record names the path, so the revision changes with the name.
    const refresh = (async (): Promise<void> => {
      const fresh = await deps.call<ReferenceText>("load_reference_text", { root: shown.root, path: moved });
      if (active === shown && shown.path === moved) {
        shown.revision = fresh.revision;
        shown.fileRevision = fresh.fileRevision;
        if (dirty && !writeDraft()) deps.notice(REFERENCE_STORAGE_FULL, true);
      }
    })();
    const waiting = refresh.catch(() => {});
    renaming = waiting;
    try {
      await refresh;
    } finally {
      if (renaming === waiting) renaming = null;
    }
    deps.onMode(active);
  };

  const plainTarget: TagTarget = {
    element: strip,
    find(id) {
      const tag = plainTags.find((entry) => entry.id === id);
      return tag ? { node: { attrs: { ...tag } }, pos: tag.offset } : null;
    },
    insert(id) {
      if (!isPlain()) return;
      plainTags = [...plainTags, { kind: "plain", id, remark: "", offset: area.selectionEnd }];
      recordEdit();
    },
    update(id, remark) {
      if (!plainTags.some((tag) => tag.id === id)) return;
      plainTags = plainTags.map((tag) => (tag.id === id ? { ...tag, remark } : tag));
      recordEdit();
    },
    remove(id) {
      if (!plainTags.some((tag) => tag.id === id)) return;
      plainTags = plainTags.filter((tag) => tag.id !== id);
      recordEdit();
    },
    focus(id) {
      area.focus();
      const tag = id === undefined ? undefined : plainTags.find((entry) => entry.id === id);
      if (!tag) return;
      const offset = Math.min(tag.offset, area.value.length);
      area.setSelectionRange(offset, offset);
      const lineHeight = parseFloat(getComputedStyle(area).lineHeight) || 0;
      area.scrollTop = (lineOf(area.value, offset) - 1) * lineHeight;
    },
    watch(callback) {
      watchers.push(callback);
    },
  };

  return {
    open,
    save,
    close,
    rename,
    reload,
    discardUnsaved,
    forget: (path) => {
      kept.delete(path);
    },
    clearSessions: () => kept.clear(),
    tagTarget: () => (active ? (active.rtf ? richTarget : plainTarget) : null),
    tagTargets: () => ({ rich: richTarget, plain: plainTarget }),
    tags: () => {
      if (!active) return null;
      if (active.rtf) {
        // Looking again only into the blocks changed since the last call; while the document
        // fills in, its blocks still to come too.
        const found = documentTags(rich.state.doc).map((tag) => tag.attrs);
        for (const block of fill?.rest() ?? []) {
          block.descendants((node) => {
            if (node.type.name === "writingTag") found.push(node.attrs);
          });
        }
        return referenceTagEntries(active.path, found);
      }
      const path = active.path;
      return clampedTags(plainTags, area.value.length).map((tag, index) => ({
        id: tag.id,
        remark: tag.remark,
        referencePath: path,
        referenceTitle: path,
        ordinal: index + 1,
      }));
    },
    exportDraft,
    plainArea: () => (isPlain() ? area : null),
    replacePlain: (text) => {
      if (!isPlain()) throw new Error(NO_PLAIN_REFERENCE);
      area.value = text;
      recordEdit();
    },
    formatEditor: () => (active?.rtf ? rich : null),
    richEditor: () => rich,
    active: () => active,
    dirty: () => dirty,
    conflicted: () => conflict,
    setBusy: (flag) => {
      busy = flag;
      area.disabled = flag;
      // Input is held rather than the editor made read-only: each switch of `contenteditable`
      // restyles and lays out the whole document, seconds for a long RTF reference.
      holdEditorInput(rich, flag);
    },
    focus,
  };
}
