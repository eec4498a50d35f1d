// Recovery drafts that cannot be opened in the editor: those that could not be read, and
// those of references whose file was moved or removed outside the program. Their text is
// the writer's, so it stays in storage, out of the way of new drafts, and is offered for
// export or discarding.
import type { EditorNode } from "../records";
import { schema, toRTF } from "../rtf/rtfConverter";
import { UNREADABLE_PREFIX, changesKey, draftIdOf } from "./recoveryDraft";
import { draftWords } from "./draftWords";
import { readableDocument, remarksAsText, tagFree } from "./exportBuilders";
import { REFERENCE_DRAFT_PREFIX, keptReferenceOf, referenceDraftKey } from "../references/referenceDraft";

/** One stored text of an unreadable draft. */
export interface KeptDraft {
  /** The storage key that holds the text. */
  key: string;
  kind: "chapter" | "reference";
  /** The chapter id or the reference path. */
  id: string;
  /** Whether it holds a long chapter's unreadable changes rather than a whole draft. */
  changes: boolean;
  /** A readable reference draft, kept under its own key, whose file is no longer there. */
  missing?: boolean;
  /** The recovery draft of a document whose window went before its words were saved. */
  ended?: boolean;
}

/**
 * Draft keys whose unreadable text storage refused to move aside: the text stays under the
 * draft's own key, and no new draft may be written there until the writer has dealt with it.
 */
export interface HeldDrafts {
  hold(key: string): void;
  held(key: string): boolean;
  release(key: string): void;
  keys(): string[];
  /** Runs `listener` after every change of the kept drafts. */
  watch(listener: () => void): void;
  /** Tells the watchers that drafts were kept or removed. */
  changed(): void;
}

/** An empty set of held keys. */
export function heldDrafts(): HeldDrafts {
  const keys = new Set<string>();
  const listeners: Array<() => void> = [];
  const changed = (): void => {
    for (const listener of listeners) listener();
  };
  return {
    hold(key) {
      keys.add(key);
      changed();
    },
    held: (key) => keys.has(key),
    release(key) {
      if (keys.delete(key)) changed();
    },
    keys: () => [...keys],
    watch(listener) {
      listeners.push(listener);
    },
    changed,
  };
}

const KEPT_CHAPTER = /^([^:]+):\d+(:changes)?$/;

/** The unreadable drafts of the project at `root`: those moved aside and those held in place. */
export function keptDraftsOf(storage: Storage, root: string, held: HeldDrafts): KeptDraft[] {
  const found: KeptDraft[] = [];
  const chapterPrefix = `${UNREADABLE_PREFIX}${root}:`;
  let count = 0;
  try {
    count = storage.length;
  } catch {
    return found;
  }
  for (let index = 0; index < count; index += 1) {
    const key = storage.key(index);
    if (key === null) continue;
    if (key.startsWith(chapterPrefix)) {
      const match = KEPT_CHAPTER.exec(key.slice(chapterPrefix.length));
      if (match) found.push({ key, kind: "chapter", id: match[1] ?? "", changes: match[2] !== undefined });
      continue;
    }
    const reference = keptReferenceOf(key);
    if (reference && reference.root === root) found.push({ key, kind: "reference", id: reference.path, changes: false });
  }
  for (const key of held.keys()) {
    const id = draftIdOf(key, root);
    if (id !== null) {
      found.push({ key, kind: "chapter", id, changes: false });
      continue;
    }
    const referencePrefix = `${REFERENCE_DRAFT_PREFIX}${root}:`;
    if (key.startsWith(referencePrefix)) {
      found.push({ key, kind: "reference", id: key.slice(referencePrefix.length), changes: false });
      continue;
    }
    // A long chapter's changes, held over a draft that is readable.
    const changesPrefix = changesKey(root, "");
    const rest = key.startsWith(changesPrefix) ? key.slice(changesPrefix.length) : "";
    if (rest !== "" && !rest.includes(":")) found.push({ key, kind: "chapter", id: rest, changes: true });
  }
  return found;
}

/** The file name offered when a kept draft is exported (without its extension). */
export function keptDraftName(draft: KeptDraft, chapterTitle: (id: string) => string | null): string {
  const base =
    draft.kind === "chapter"
      ? (chapterTitle(draft.id) ?? "Chapter")
      : (draft.id.split(/[\\/]/).at(-1) ?? draft.id).replace(/\.[^.]*$/, "") || "Reference";
  const kind = draft.missing ? "recovered" : `unreadable-${draft.changes ? "edits" : "draft"}`;
  return `${base.replace(/[\\/]/g, "-")}-${kind}`;
}

/** A kept draft as the file it is exported to. */
export interface KeptDraftFile {
  name: string;
  extension: "txt" | "rtf";
  content: string;
}

/**
 * What a kept draft is exported as: the writer's words as plain text (paragraphs separated
 * by an empty line), or RTF for a rich reference's draft whose document can be read, every
 * word in the RTF's visible text (blocks of another version as paragraphs); either way with
 * the writing tags' remarks marked where the tags stand.
 */
export async function keptDraftFile(
  draft: KeptDraft,
  raw: string,
  chapterTitle: (id: string) => string | null,
): Promise<KeptDraftFile> {
  const name = keptDraftName(draft, chapterTitle);
  if (draft.kind === "reference") {
    try {
      const text = (JSON.parse(raw) as { text?: unknown } | null)?.text as EditorNode | undefined;
      if (typeof text === "object" && text !== null && text.type === "doc") {
        return { name, extension: "rtf", content: await toRTF(readableDocument(tagFree(remarksAsText(text)), schema())) };
      }
    } catch {
      // Damaged: its words as text.
    }
  }
  return { name, extension: "txt", content: draftWords(raw) };
}

/** What the offer of kept drafts needs from the page. */
export interface KeptDraftsOfferDeps {
  storage: Storage;
  held: HeldDrafts;
  root: () => string | null;
  chapterTitle: (id: string) => string | null;
  /** Writes the text where the writer chooses; answers the path, or null when cancelled. */
  exportFile: (draft: KeptDraftFile) => Promise<string | null>;
  notice: (text: string, isError?: boolean) => void;
  /** The drafts of documents whose windows went before their words were saved. */
  ended?: (root: string) => KeptDraft[];
  /** The file of such a draft (a long chapter's draft with the changes over it). */
  endedFile?: (draft: KeptDraft) => Promise<KeptDraftFile>;
  /** Forgets such a draft once it was discarded. */
  forgetEnded?: (draft: KeptDraft) => void;
  /**
   * Before such a draft, or that of a reference whose file went, is discarded: a window that
   * shows its document drops the same words and shows its file's text again; fails saying
   * why it cannot.
   */
  discardOpen?: (draft: KeptDraft) => Promise<void>;
}

/** Why a kept draft is offered. */
export const ENDED_REASON = "Its window closed before these words were saved.";
/** The card's text while it lists only drafts the editor cannot open. */
export const KEPT_INTRO =
  "These recovery drafts cannot be opened in the editor, so they were kept as they are. Export their words to a file, or discard them.";
/** The card's text while it lists drafts of windows that went, which the editor can open. */
export const ENDED_INTRO = "These recovery drafts hold words that are in no saved file. Export their words to a file, or discard them.";

/** The offer of the open project's unreadable drafts: a card that lists them. */
export interface KeptDraftsOffer {
  readonly element: HTMLElement;
  /** Draws the list again from storage; the card shows while it has entries. */
  refresh(): void;
  /** Offers the drafts of these reference paths of the project at `root`, whose files are gone. */
  setMissing(root: string, paths: readonly string[]): void;
  /** Draws the list again when a draft it shows has left storage (a save removed it). */
  refreshIfGone(): void;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

/** Builds the card (hidden until there is something to offer). */
export function keptDraftsOffer(deps: KeptDraftsOfferDeps): KeptDraftsOffer {
  const card = make("aside", { id: "kept-drafts", className: "kept-drafts", hidden: true });
  card.setAttribute("aria-labelledby", "kept-drafts-title");
  const heading = make("h2", { id: "kept-drafts-title", textContent: "Kept recovery drafts" });
  const text = make("p", { textContent: KEPT_INTRO });
  const list = make("ul", { id: "kept-drafts-list" });
  const later = make("button", { type: "button", id: "kept-drafts-later", className: "quiet", textContent: "Decide later" });
  // "Decide later" beside the heading keeps the card short in a low window.
  const top = make("div", { className: "kept-drafts-heading" });
  top.append(heading, later);
  card.append(top, text, list);

  // Hidden by "Decide later" until another draft is kept or the project changes.
  let dismissed = false;
  let shownRoot: string | null = null;
  const exported = new Map<string, string>();
  let missing: { root: string; paths: readonly string[] } = { root: "", paths: [] };

  const row = (draft: KeptDraft): HTMLLIElement => {
    const item = make("li", { className: "kept-draft" });
    item.dataset.key = draft.key;
    const label = make("span", {
      className: "kept-draft-name",
      textContent: draft.kind === "chapter" ? (deps.chapterTitle(draft.id) ?? "A chapter not in this project") : draft.id,
    });
    const reason = make("span", {
      className: "kept-draft-reason",
      textContent: draft.ended ? ENDED_REASON : draft.missing ? "Its file was moved or removed outside Quenfall." : "It could not be read.",
    });
    const path = exported.get(draft.key);
    const where = make("span", { className: "kept-draft-status", textContent: path ? `Exported to ${path}` : "" });
    const exportButton = make("button", { type: "button", className: "outline kept-draft-export", textContent: "Export…" });
    const discard = make("button", { type: "button", className: "quiet kept-draft-discard", textContent: "Discard" });
    exportButton.addEventListener("click", () => {
      const content = storedText(draft.key);
      if (content === null) {
        refresh();
        return;
      }
      exportButton.disabled = true;
      (draft.ended && deps.endedFile ? deps.endedFile(draft) : keptDraftFile(draft, content, deps.chapterTitle))
        .then((file) => deps.exportFile(file))
        .then((written) => {
          if (!written) return;
          exported.set(draft.key, written);
          where.textContent = `Exported to ${written}`;
          deps.notice(`Draft exported to ${written}.`);
        })
        .catch((error: unknown) => deps.notice(`Export failed: ${error instanceof Error ? error.message : String(error)}`, true))
        .finally(() => {
          exportButton.disabled = false;
        });
    });
    // Discarding asks twice: the text exists nowhere else.
    discard.addEventListener("click", () => {
      if (discard.dataset.confirm !== "true") {
        discard.dataset.confirm = "true";
        discard.textContent = "Discard for good";
        return;
      }
      const remove = (): void => {
        try {
          deps.storage.removeItem(draft.key);
          // A recovery draft of a long chapter has the changes stored over it besides.
          const root = deps.root();
          if (draft.ended && draft.kind === "chapter" && root !== null) deps.storage.removeItem(changesKey(root, draft.id));
        } catch {
          deps.notice("The draft could not be removed from browser storage.", true);
          return;
        }
        exported.delete(draft.key);
        deps.held.release(draft.key);
        if (draft.ended) deps.forgetEnded?.(draft);
        refresh();
      };
      // The draft of a window that went, or of a reference whose file went, is its document's
      // own: a window showing the document shows these words, which would be saved again
      // unless they go there too.
      if (!(draft.ended || draft.missing) || !deps.discardOpen) {
        remove();
        return;
      }
      discard.disabled = true;
      deps
        .discardOpen(draft)
        .then(remove, (error: unknown) =>
          deps.notice(`Discard failed: ${error instanceof Error ? error.message : String(error)}`, true),
        )
        .finally(() => {
          discard.disabled = false;
        });
    });
    item.append(label, reason, where, exportButton, discard);
    return item;
  };

  const storedText = (key: string): string | null => {
    try {
      return deps.storage.getItem(key);
    } catch {
      return null;
    }
  };

  const refresh = (): void => {
    const root = deps.root();
    if (root !== shownRoot) dismissed = false;
    shownRoot = root;
    const drafts = root === null ? [] : keptDraftsOf(deps.storage, root, deps.held);
    if (root !== null && missing.root === root) {
      for (const path of missing.paths) {
        const key = referenceDraftKey(root, path);
        if (drafts.some((draft) => draft.key === key) || storedText(key) === null) continue;
        drafts.push({ key, kind: "reference", id: path, changes: false, missing: true });
      }
    }
    if (root !== null && deps.ended) {
      for (const draft of deps.ended(root)) if (!drafts.some((shown) => shown.key === draft.key)) drafts.push(draft);
    }
    list.replaceChildren(...drafts.map(row));
    text.textContent = drafts.some((draft) => draft.ended) ? ENDED_INTRO : KEPT_INTRO;
    card.hidden = drafts.length === 0 || dismissed;
  };

  later.addEventListener("click", () => {
    dismissed = true;
    card.hidden = true;
  });
  deps.held.watch(() => {
    dismissed = false;
    refresh();
  });

  return {
    element: card,
    refresh,
    setMissing(root, paths) {
      missing = { root, paths: [...paths] };
      dismissed = false;
      refresh();
    },
    refreshIfGone() {
      const rows = [...list.querySelectorAll<HTMLElement>(".kept-draft")];
      if (rows.some((item) => storedText(item.dataset.key ?? "") === null)) refresh();
    },
  };
}

/**
 * Keeps the card in the page's flow, where it covers no control: at the top of the docked
 * library while that is shown (`panel` is null where there is none), else above the
 * document heading, so hiding the library never hides the card.
 */
export function placeKeptDrafts(card: HTMLElement, panel: HTMLElement | null, heading: HTMLElement): void {
  const place = (): void => {
    if (panel && !panel.hidden) {
      if (panel.firstElementChild !== card) panel.prepend(card);
    } else if (heading.previousElementSibling !== card) heading.before(card);
  };
  place();
  if (panel) new MutationObserver(place).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
}
