// The workspace's side of the assistant: the open document and story as the chat bar
// sees them, capturing passages, and applying checked edits to an unchanged document.
import type { Editor } from "@tiptap/core";
import type { Chapter, LoadedChapter } from "../records";
import type { DocumentState } from "../main/documentState";
import { sha256Hex } from "../rtf/rtfConverter";
import { captureBlocks, SELECT_PASSAGE } from "./capture";
import { applyEdits, insertIntoTextArea, plainResult } from "./editApply";
import { checkPlainRanges, checkRichRanges, checkStoredProposal } from "./proposals";
import { highlightBlocks } from "./selectionHighlight";
import type { AssistantHost, DocumentHandle, EditableBlock, Invoke, PassageSnapshot, ProposedEdit, Story } from "./types";

export const FINISH_OPERATION = "Finish the current document operation before using ChatGPT.";
export const OPEN_ORIGINAL = "Open the original document before applying these changes.";
export const DRAFT_CHANGED = "This draft changed after the request. Send a new request using your current text.";
export const RESOLVE_BEFORE_APPLY = "Resolve the external file change before applying these edits.";
export const REFERENCE_CHANGED = "This reference changed outside Quenfall. Reload it before requesting new edits.";
export const CHAPTER_CHANGED = "This chapter changed outside Quenfall. Resolve the change before requesting new edits.";
export const CHECKPOINT_LABEL = "Before ChatGPT edit";
/** A stored snapshot may keep only this hash of its fingerprint. */
export const FINGERPRINT_HASH_PREFIX = "sha256:";

/** The open reference as the reference editor holds it. */
export interface OpenReference {
  root: string;
  path: string;
  revision: string;
  rtf: boolean;
}

/** What the host uses of the reference editor. */
export interface ReferenceEditorPort {
  active(): OpenReference | null;
  /** The text area while a plain-text reference is open. */
  plainArea(): HTMLTextAreaElement | null;
  /** The rich editor while an RTF reference is open. */
  formatEditor(): Editor | null;
  /** Sets the text area's whole text as an edit. */
  replacePlain(text: string): void;
  /** Saves the open reference. */
  save(): Promise<void>;
}

/** What the host reads and calls of the workspace. */
export interface AssistantHostDeps {
  state: DocumentState;
  editor: Editor;
  title: HTMLInputElement;
  references?: () => ReferenceEditorPort | null;
  invoke: Invoke;
  notice: (text: string, isError?: boolean) => void;
  runDocumentOperation: <T>(operation: () => Promise<T>) => Promise<T | undefined>;
  /** Saves the open chapter when it has unsaved edits. */
  saveOpenChapter: () => Promise<void>;
  buildChapter: () => Chapter;
  closeTagPopup: () => void;
}

/** The editor range of the window's selection when it lies inside `editor`, else the editor's own. */
export function selectionRange(editor: Editor): { from: number; to: number } {
  const selection = typeof window.getSelection === "function" ? window.getSelection() : null;
  const surface = editor.view.dom;
  if (
    selection &&
    !selection.isCollapsed &&
    selection.anchorNode &&
    selection.focusNode &&
    surface.contains(selection.anchorNode) &&
    surface.contains(selection.focusNode)
  ) {
    try {
      const a = editor.view.posAtDOM(selection.anchorNode, selection.anchorOffset);
      const b = editor.view.posAtDOM(selection.focusNode, selection.focusOffset);
      return { from: Math.min(a, b), to: Math.max(a, b) };
    } catch {
      // A position the view cannot map falls back to the editor's own selection.
    }
  }
  return { from: editor.state.selection.from, to: editor.state.selection.to };
}

/** Creates the assistant host over the workspace's state. */
export function createAssistantHost(deps: AssistantHostDeps): AssistantHost {
  const { state } = deps;
  const reference = (): OpenReference | null => deps.references?.()?.active() ?? null;
  const refusesCapture = (): boolean => state.busy || state.pendingExternal !== null || state.unavailable;

  /** The rich editor of the active document, or null for a plain-text reference. */
  const activeRich = (): Editor | null => {
    if (!reference()) return deps.editor;
    return deps.references?.()?.formatEditor() ?? null;
  };

  const current = (): { key: string; title: string; open: OpenReference | null } | null => {
    const root = state.overview?.root;
    if (!root) return null;
    const open = reference();
    if (open) return { key: `${root}:reference:${open.path}`, title: open.path, open };
    if (!state.chapter) return null;
    return { key: `${root}:chapter:${state.chapter.id}`, title: deps.title.value, open: null };
  };

  const fingerprint = (): string => {
    const rich = activeRich();
    if (rich) return JSON.stringify(rich.getJSON());
    return deps.references?.()?.plainArea()?.value ?? "";
  };

  const capture = (selectionOnly: boolean): PassageSnapshot => {
    if (refusesCapture()) throw new Error(FINISH_OPERATION);
    const now = current();
    if (!now) throw new Error(OPEN_ORIGINAL);
    const root = state.overview!.root;
    const rich = activeRich();
    let blocks: EditableBlock[];
    if (rich) {
      blocks = captureBlocks(rich.state.doc, selectionOnly, selectionOnly ? selectionRange(rich) : undefined);
    } else {
      const area = deps.references?.()?.plainArea();
      const text = area?.value ?? "";
      let from = 0;
      let to = text.length;
      if (selectionOnly) {
        from = Math.min(area?.selectionStart ?? 0, area?.selectionEnd ?? 0);
        to = Math.max(area?.selectionStart ?? 0, area?.selectionEnd ?? 0);
        if (from === to) throw new Error(SELECT_PASSAGE);
      }
      blocks = [{ blockId: "b0", from, to, text: text.slice(from, to) }];
    }
    return {
      key: now.key,
      title: now.title,
      root,
      ...(now.open ? { reference: now.open.path } : {}),
      chapterId: now.open ? null : state.chapter!.id,
      plain: rich === null,
      fingerprint: fingerprint(),
      blocks,
    };
  };

  const getDocument = (): DocumentHandle | null => {
    const now = current();
    if (!now) return null;
    return {
      key: now.key,
      title: now.title,
      highlight: (blocks) => highlightBlocks(activeRich(), blocks),
      capture,
    };
  };

  const getStory = (): Story | null => {
    const overview = state.overview;
    if (!overview) return null;
    const story: Story = { root: overview.root, chapters: overview.chapters, references: overview.references };
    if (reference()) story.chapterId = null;
    else if (state.chapter) story.chapterId = state.chapter.id;
    return story;
  };

  const sameFingerprint = async (kept: string): Promise<boolean> => {
    const now = fingerprint();
    if (!kept.startsWith(FINGERPRINT_HASH_PREFIX)) return now === kept;
    return FINGERPRINT_HASH_PREFIX + (await sha256Hex(now)) === kept;
  };

  const check = async (snapshot: PassageSnapshot): Promise<void> => {
    const now = current();
    if (!now || now.key !== snapshot.key || now.title !== snapshot.title) throw new Error(OPEN_ORIGINAL);
    if (!(await sameFingerprint(snapshot.fingerprint))) throw new Error(DRAFT_CHANGED);
    // The hash took a turn of the event loop: look again at what may have moved meanwhile.
    const again = current();
    if (!again || again.key !== snapshot.key || again.title !== snapshot.title) throw new Error(OPEN_ORIGINAL);
    if (state.pendingExternal !== null || state.unavailable) throw new Error(RESOLVE_BEFORE_APPLY);
  };

  const save = async (): Promise<void> => {
    if (state.pendingExternal !== null || state.unavailable) {
      throw new Error("Resolve the external file change before saving. Your current draft is preserved.");
    }
    const port = deps.references?.();
    if (port?.active()) await port.save();
    else await deps.saveOpenChapter();
  };

  const apply = async (snapshot: PassageSnapshot, edits: readonly ProposedEdit[]): Promise<void> => {
    // Stored proposals come back from local storage, so they are checked like a new reply.
    const ordered = checkStoredProposal(snapshot, edits);
    await check(snapshot);
    if (state.busy) throw new Error(FINISH_OPERATION);
    let ran = false;
    await deps.runDocumentOperation(async () => {
      ran = true;
      await save();
      await check(snapshot);
      const open = reference();
      if (open) {
        const loaded = await deps.invoke<{ revision: string }>("load_reference_text", {
          root: snapshot.root,
          path: snapshot.reference,
        });
        if (loaded.revision !== reference()?.revision) throw new Error(REFERENCE_CHANGED);
      } else {
        const loaded = await deps.invoke<LoadedChapter>("load_chapter", { id: snapshot.chapterId });
        if (loaded.revision !== state.revision) throw new Error(CHAPTER_CHANGED);
        await deps.invoke("create_checkpoint", { data: deps.buildChapter(), label: CHECKPOINT_LABEL });
      }
      await check(snapshot);
      const rich = activeRich();
      if (rich) {
        checkRichRanges(rich.state.doc, ordered);
        deps.closeTagPopup();
        applyEdits(rich, ordered);
      } else {
        const port = deps.references?.();
        const area = port?.plainArea();
        if (!port || !area) throw new Error(OPEN_ORIGINAL);
        checkPlainRanges(area.value, ordered);
        // The area's text is the snapshot's (checked above); a stored snapshot may keep only its hash.
        const after = plainResult(area.value, ordered);
        if (!insertIntoTextArea(area, after)) port.replacePlain(after);
      }
      await save();
    });
    // The runner answers without running when another operation took it meanwhile.
    if (!ran) throw new Error(FINISH_OPERATION);
  };

  return { getDocument, getStory, notice: deps.notice, apply };
}
