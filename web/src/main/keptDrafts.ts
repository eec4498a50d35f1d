// Recovery drafts that could not be read. Their text is the writer's, so it stays in
// storage, out of the way of new drafts, and is offered for export or discarding.
import { UNREADABLE_PREFIX, changesKey, draftIdOf } from "./recoveryDraft";
import { REFERENCE_DRAFT_PREFIX, keptReferenceOf } from "../references/referenceDraft";

/** One stored text of an unreadable draft. */
export interface KeptDraft {
  /** The storage key that holds the text. */
  key: string;
  kind: "chapter" | "reference";
  /** The chapter id or the reference path. */
  id: string;
  /** Whether it holds a long chapter's unreadable changes rather than a whole draft. */
  changes: boolean;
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
  return `${base.replace(/[\\/]/g, "-")}-unreadable-${draft.changes ? "edits" : "draft"}`;
}

/** What the offer of kept drafts needs from the page. */
export interface KeptDraftsOfferDeps {
  storage: Storage;
  held: HeldDrafts;
  root: () => string | null;
  chapterTitle: (id: string) => string | null;
  /** Writes the text where the writer chooses; answers the path, or null when cancelled. */
  exportFile: (draft: { name: string; extension: string; content: string }) => Promise<string | null>;
  notice: (text: string, isError?: boolean) => void;
}

/** The offer of the open project's unreadable drafts: a card that lists them. */
export interface KeptDraftsOffer {
  readonly element: HTMLElement;
  /** Draws the list again from storage; the card shows while it has entries. */
  refresh(): void;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

/** Builds the card (hidden until there is something to offer). */
export function keptDraftsOffer(deps: KeptDraftsOfferDeps): KeptDraftsOffer {
  const card = make("aside", { id: "kept-drafts", className: "kept-drafts", hidden: true });
  card.setAttribute("aria-labelledby", "kept-drafts-title");
  const heading = make("h2", { id: "kept-drafts-title", textContent: "Unreadable recovery drafts" });
  const text = make("p", {
    textContent:
      "These recovery drafts could not be read, so they were kept as they are. Export their text to a file, or discard them.",
  });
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

  const row = (draft: KeptDraft): HTMLLIElement => {
    const item = make("li", { className: "kept-draft" });
    item.dataset.key = draft.key;
    const name = keptDraftName(draft, deps.chapterTitle);
    const label = make("span", {
      className: "kept-draft-name",
      textContent: draft.kind === "chapter" ? (deps.chapterTitle(draft.id) ?? "A chapter not in this project") : draft.id,
    });
    const path = exported.get(draft.key);
    const where = make("span", { className: "kept-draft-status", textContent: path ? `Exported to ${path}` : "" });
    const exportButton = make("button", { type: "button", className: "outline kept-draft-export", textContent: "Export…" });
    const discard = make("button", { type: "button", className: "quiet kept-draft-discard", textContent: "Discard" });
    exportButton.addEventListener("click", () => {
      let content: string | null = null;
      try {
        content = deps.storage.getItem(draft.key);
      } catch {
        // read below as gone
      }
      if (content === null) {
        refresh();
        return;
      }
      exportButton.disabled = true;
      deps
        .exportFile({ name, extension: "txt", content })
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
      try {
        deps.storage.removeItem(draft.key);
      } catch {
        deps.notice("The draft could not be removed from browser storage.", true);
        return;
      }
      exported.delete(draft.key);
      deps.held.release(draft.key);
      refresh();
    });
    item.append(label, where, exportButton, discard);
    return item;
  };

  const refresh = (): void => {
    const root = deps.root();
    if (root !== shownRoot) dismissed = false;
    shownRoot = root;
    const drafts = root === null ? [] : keptDraftsOf(deps.storage, root, deps.held);
    list.replaceChildren(...drafts.map(row));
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

  return { element: card, refresh };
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
