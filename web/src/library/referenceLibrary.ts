// The reference library panel: the tree of groups and files, search, the two tabs,
// the read-only preview of the selected reference, and the library/preview splitter.
import type { ProjectOverview, ReferenceEntry, TagEntry } from "../records";
import { toBytes } from "../bridge";
import { extensionOf, IMAGE_MIME, isEditable, kindOf } from "./fileKinds";
import { decodeText } from "./decodeText";
import { libraryActions, type LibraryActions, type MutationAnswer } from "./libraryActions";
import { htmlFor } from "./previewRender";
import { sanitizePreview, sanitizeRtfPreview } from "../sanitize";
import { ancestorsOf, buildTree, filterTree, remapPath, type GroupNode } from "./tree";
import { rowsInBand, sizeTree, type Row, type RowHeights, type TreeSizes } from "./listRows";
import { librarySplitter } from "./splitter";
import { previewFind } from "./previewFind";

/** The panel's view as other parts exchange it. */
export interface ReferencePanelState {
  root: string;
  category: "References" | "Tags";
  selectedRef: string | null;
  query: string;
  expandedFolders: string[];
}

/** What the host gives the panel. */
export interface LibraryHooks {
  /** The command bridge. */
  call: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
  /** Runs a mutation elsewhere and answers the new path and project. */
  manage?: (command: string, args: Record<string, unknown>) => Promise<MutationAnswer>;
  /** Opens a reference in the editor. */
  onEdit: (root: string, path: string) => Promise<void>;
  /** The view changed. */
  onChange: (state: ReferencePanelState) => void;
  /** A tag entry was chosen. */
  onTagSelect: (root: string, tag: { id: string; chapterId?: string; referencePath?: string }) => void;
}

/** The panel controller's face to its host. */
export interface ReferenceLibrary {
  update(overview: ProjectOverview, restore?: ReferencePanelState): void;
  show(path: string): Promise<void>;
  state(): ReferencePanelState;
  setTags(tags: TagEntry[]): void;
}

const isHighSurrogate = (code: number): boolean => code >= 0xd800 && code <= 0xdbff;

/** Text of a reference as a preformatted block, in chunks of whole lines that the engine lays out only when scrolled into view (a 15 MB text otherwise takes many seconds). */
export function textBlock(text: string, chunk = 32_768): HTMLPreElement {
  const pre = document.createElement("pre");
  for (let start = 0; start < text.length; ) {
    let end = Math.min(text.length, start + chunk);
    let piece = text.slice(start, end);
    if (end < text.length) {
      // The line break is looked for in this chunk alone: searching back from `end`
      // through the whole text made a text without line breaks quadratic.
      const newline = piece.lastIndexOf("\n");
      if (newline >= 0) end = start + newline + 1;
      // A cut between the halves of a surrogate pair would show two broken characters.
      else if (end - start > 1 && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      if (end - start < piece.length) piece = text.slice(start, end);
    }
    const part = document.createElement("span");
    part.className = "preview-chunk";
    part.textContent = piece;
    pre.append(part);
    start = end;
  }
  return pre;
}

/** The text form of a failure: a rejection as the core wrote it, anything raised here with "Error: ". */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return `Error: ${String(error)}`;
}

/** Resolves after the next frame is painted, or soon when no frame comes (a hidden window). */
const afterPaint = (): Promise<void> =>
  new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 100);
  });

/** Creates the controller over the panel markup already in `panel`. */
export function referenceLibrary(panel: HTMLElement, hooks: LibraryHooks): ReferenceLibrary {
  const el = <T extends HTMLElement = HTMLElement>(id: string): T => panel.querySelector<T>(`#${id}`)!;
  const search = el<HTMLInputElement>("ref-search");
  const tabs = el("ref-tabs");
  const list = el("reference-list");
  const title = el("preview-title");
  const editButton = el<HTMLButtonElement>("edit-reference");
  const preview = el("preview");
  const findButton = document.createElement("button");
  findButton.id = "find-reference";
  findButton.className = "outline";
  findButton.type = "button";
  findButton.textContent = "🔍︎";
  findButton.setAttribute("aria-label", "Find in reference");
  findButton.title = "Find in reference (Ctrl+F)";
  findButton.disabled = true;
  editButton.after(findButton);

  let overview: ProjectOverview | null = null;
  let paths = new Set<string>();
  // Each reference's name (its file name without the extension), by path.
  let names = new Map<string, string>();
  const nameOf = (path: string): string => names.get(path) ?? path.slice(path.lastIndexOf("/") + 1);
  let tree: GroupNode[] = [];
  let tags: TagEntry[] = [];
  let category: ReferencePanelState["category"] = "References";
  let selected: string | null = null;
  let expanded = new Set<string>();
  let previewNumber = 0;
  let imageUrl: string | null = null;
  let searchable = false;
  // File buttons outlive a render, so that filtering moves nodes instead of building them.
  const fileButtons = new Map<string, HTMLButtonElement>();

  const state = (): ReferencePanelState => ({
    root: overview?.root ?? "",
    category,
    selectedRef: selected,
    query: search.value,
    expandedFolders: [...expanded],
  });
  const changed = (): void => hooks.onChange(state());

  const find = previewFind({
    panel,
    preview,
    button: findButton,
    searchable: () => searchable,
    key: () => JSON.stringify([overview?.root ?? null, selected]),
  });
  const setSearchable = (on: boolean): void => {
    searchable = on;
    findButton.disabled = !on;
    find.refresh();
  };
  const revokeImage = (): void => {
    if (imageUrl) URL.revokeObjectURL(imageUrl);
    imageUrl = null;
  };
  const previewText = (text: string): void => {
    const p = document.createElement("p");
    p.className = "preview-message";
    p.textContent = text;
    preview.replaceChildren(p);
  };
  const resetPreview = (text: string): void => {
    previewNumber++;
    revokeImage();
    editButton.hidden = true;
    setSearchable(false);
    title.textContent = "Select a reference";
    previewText(text);
  };

  // ---- rendering ----
  const fileButton = (entry: ReferenceEntry): HTMLButtonElement => {
    let button = fileButtons.get(entry.path);
    if (!button) {
      button = document.createElement("button");
      button.type = "button";
      button.className = "ref-item";
      button.dataset.path = entry.path;
      button.title = entry.path;
      const icon = document.createElement("span");
      icon.className = "ref-icon";
      icon.textContent = "▱";
      const name = document.createElement("strong");
      name.textContent = entry.name;
      const meta = document.createElement("small");
      meta.textContent = extensionOf(entry.path).toUpperCase();
      button.append(icon, name, meta);
      fileButtons.set(entry.path, button);
    }
    button.classList.toggle("selected", entry.path === selected);
    return button;
  };
  // Group boxes outlive a render too; their summary is built once per update.
  const groupBoxes = new Map<string, HTMLDetailsElement>();
  const groupBox = (group: GroupNode, open: boolean): HTMLDetailsElement => {
    let details = groupBoxes.get(group.path);
    if (!details) {
      details = document.createElement("details");
      details.className = "ref-folder";
      details.dataset.folder = group.path;
      const summary = document.createElement("summary");
      const name = document.createElement("span");
      name.className = "group-title";
      name.textContent = group.name;
      const actions = document.createElement("span");
      actions.className = "group-actions";
      const options = document.createElement("button");
      options.type = "button";
      options.className = "group-options";
      options.textContent = "⋯";
      options.title = "Group options";
      options.setAttribute("aria-label", `Group options for ${group.name}`);
      options.dataset.groupOptions = group.path;
      options.setAttribute("aria-haspopup", "menu");
      options.setAttribute("aria-controls", "reference-context-menu");
      options.setAttribute("aria-expanded", "false");
      const chevron = document.createElement("span");
      chevron.className = "group-chevron";
      chevron.setAttribute("aria-hidden", "true");
      actions.append(options, chevron);
      summary.append(name, actions);
      details.append(summary);
      groupBoxes.set(group.path, details);
    }
    details.replaceChildren(details.firstElementChild!);
    details.open = open;
    return details;
  };
  const query = (): string => search.value.trim().toLowerCase();

  const renderTabs = (): void => {
    const buttons = (["References", "Tags"] as const).map((name) => {
      const button = document.createElement("button");
      button.type = "button";
      button.setAttribute("role", "tab");
      button.dataset.category = name;
      button.textContent = name;
      const active = name === category;
      button.classList.toggle("active", active);
      button.setAttribute("aria-selected", String(active));
      button.tabIndex = active ? 0 : -1;
      return button;
    });
    tabs.replaceChildren(...buttons);
  };
  const addRootButton = (): HTMLButtonElement => {
    const button = document.createElement("button");
    button.type = "button";
    button.id = "add-root-reference-group";
    button.className = "ref-item";
    button.textContent = "＋";
    button.title = "Add root group";
    button.setAttribute("aria-label", "Add root group");
    return button;
  };
  const smallEmpty = (text: string): HTMLElement => {
    const p = document.createElement("p");
    p.className = "small-empty";
    p.textContent = text;
    return p;
  };
  const renderTags = (): void => {
    const q = query();
    const shown = tags.filter((tag) =>
      `${tag.remark} ${tag.referenceTitle ?? tag.chapterTitle ?? ""}`.toLowerCase().includes(q),
    );
    if (shown.length === 0) {
      list.replaceChildren(smallEmpty("No matching tags. Place the cursor in a manuscript or editable reference and choose Add tag."));
      return;
    }
    list.replaceChildren(
      ...shown.map((tag) => {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "ref-item tag-item";
        button.dataset.tagId = tag.id;
        if (tag.referencePath !== undefined) button.dataset.referencePath = tag.referencePath;
        else if (tag.chapterId !== undefined) button.dataset.chapterId = tag.chapterId;
        const icon = document.createElement("span");
        icon.className = "ref-icon";
        icon.textContent = "⚑";
        const remark = document.createElement("strong");
        remark.className = "tag-remark";
        remark.textContent = tag.remark === "" ? "Untitled tag" : tag.remark;
        const line = document.createElement("small");
        line.textContent = `${tag.referenceTitle ?? tag.chapterTitle ?? ""} · Tag ${tag.ordinal}`;
        button.append(icon, remark, line);
        return button;
      }),
    );
  };
  // ---- the list, drawn by rows near the view ----
  // A library of thousands of files draws and filters only the rows around the view;
  // the spacers above and below keep the scroll height of the whole list.
  const FULL_LIST = 400;
  // Pixels drawn beyond the view on either side, and how near its edge the view may come.
  const SPARE = 1600;
  const MARGIN = 400;
  let heights: RowHeights = { summary: 40, nestedSummary: 36, file: 46, empty: 26 };
  let passing: GroupNode[] = [];
  let sizes: TreeSizes = { groups: new Map(), height: 0, rows: 0 };
  let band: [number, number] = [0, 0];
  // Groups the user closed while a query is shown; forgotten when the query changes.
  let closedForQuery = new Set<string>();
  const isOpen = (path: string): boolean => (currentQuery !== "" ? !closedForQuery.has(path) : expanded.has(path));
  let currentQuery = "";

  const spacer = (height: number): HTMLElement => {
    const div = document.createElement("div");
    div.className = "list-spacer";
    div.setAttribute("aria-hidden", "true");
    div.style.setProperty("--spacer-height", `${Math.max(0, height)}px`);
    return div;
  };
  const contentsOf = (details: HTMLDetailsElement): HTMLElement => {
    const contents = document.createElement("div");
    contents.className = "folder-contents";
    details.append(contents);
    return contents;
  };
  const rowElement = (row: Row): HTMLElement => {
    if (row.kind === "file") return fileButton(row.entry);
    if (row.kind === "group") return groupBox(row.group, row.open);
    const empty = document.createElement("p");
    empty.className = "folder-empty";
    empty.textContent = "No reference documents";
    return empty;
  };
  const windowed = (): boolean => sizes.rows > FULL_LIST;
  const drawBand = (next: [number, number]): void => {
    const { rows, above, drawn } = rowsInBand(passing, sizes, heights, next[0], next[1]);
    const active = document.activeElement instanceof HTMLElement && list.contains(document.activeElement) ? document.activeElement : null;
    const top = document.createDocumentFragment();
    // Containers by group row; a row goes into its group's contents.
    const containers = new Map<number, ParentNode>([[-1, top]]);
    rows.forEach((row, index) => {
      const element = rowElement(row);
      containers.get(row.parent)!.append(element);
      if (row.kind === "group" && row.open) containers.set(index, contentsOf(element as HTMLDetailsElement));
    });
    const children: Node[] = [];
    if (windowed()) children.push(spacer(above));
    children.push(top);
    if (passing.length === 0) children.push(smallEmpty("No matching references."));
    if (windowed()) children.push(spacer(sizes.height - above - drawn));
    children.push(addRootButton());
    list.replaceChildren(...children);
    band = next;
    if (active && active.isConnected && document.activeElement !== active) active.focus({ preventScroll: true });
  };
  const view = (): [number, number] => {
    const height = list.clientHeight;
    const top = Math.min(list.scrollTop, Math.max(0, sizes.height - height));
    return [top, top + height];
  };
  const bandFor = ([top, bottom]: [number, number]): [number, number] =>
    windowed() ? [top - SPARE, bottom + SPARE] : [-Infinity, Infinity];
  // Row heights follow fonts and themes: they are read from the drawn rows and, when
  // they differ from what the sizes assumed, the rows are sized again.
  // Kinds measured since the list last changed size; the others are read when drawn.
  const known = new Set<keyof RowHeights>();
  const measured = (): boolean => {
    const height = (kind: keyof RowHeights, selector: string): number => {
      if (known.has(kind)) return heights[kind];
      const found = list.querySelector<HTMLElement>(selector);
      const value = found ? found.getBoundingClientRect().height : 0;
      if (value <= 0) return heights[kind];
      known.add(kind);
      return value;
    };
    const next: RowHeights = {
      summary: height("summary", ":scope > .ref-folder > summary"),
      nestedSummary: height("nestedSummary", ".ref-folder .ref-folder > summary"),
      file: height("file", ".ref-item[data-path]"),
      empty: height("empty", ".folder-empty"),
    };
    const same = (Object.keys(next) as Array<keyof RowHeights>).every((name) => Math.abs(next[name] - heights[name]) < 0.01);
    heights = next;
    return same;
  };
  const drawRows = (): void => {
    currentQuery = query();
    sizes = sizeTree(passing, isOpen, heights);
    drawBand(bandFor(view()));
    if (windowed() && !measured()) {
      sizes = sizeTree(passing, isOpen, heights);
      drawBand(bandFor(view()));
    }
  };
  const onScroll = (): void => {
    if (category === "Tags" || !windowed()) return;
    const [top, bottom] = view();
    // The drawn band still covers the view with a margin: nothing to do.
    if (band[0] <= Math.max(0, top - MARGIN) && band[1] >= Math.min(sizes.height, bottom + MARGIN)) return;
    drawBand(bandFor([top, bottom]));
  };
  list.addEventListener("scroll", onScroll, { passive: true });
  new ResizeObserver(() => {
    known.clear();
    onScroll();
  }).observe(list);

  const render = (): void => {
    if (!overview) return;
    panel.dataset.mode = category === "Tags" ? "tags" : "references";
    renderTabs();
    if (category === "Tags") {
      renderTags();
      return;
    }
    passing = filterTree(tree, query());
    drawRows();
  };

  // ---- preview ----
  const showImage = (path: string, bytes: Uint8Array, number: number): void => {
    const blob = new Blob([bytes as BlobPart], { type: IMAGE_MIME[extensionOf(path)] });
    imageUrl = URL.createObjectURL(blob);
    const url = imageUrl;
    const controls = document.createElement("div");
    controls.className = "image-controls";
    const fit = document.createElement("button");
    fit.type = "button";
    fit.className = "quiet";
    fit.textContent = "Fit to panel";
    const actual = document.createElement("button");
    actual.type = "button";
    actual.className = "quiet";
    actual.textContent = "Actual size";
    const dimensions = document.createElement("span");
    dimensions.className = "image-dimensions";
    controls.append(fit, actual, dimensions);
    const image = document.createElement("img");
    image.className = "preview-image";
    image.alt = nameOf(path);
    fit.addEventListener("click", () => image.classList.remove("actual-size"));
    actual.addEventListener("click", () => image.classList.add("actual-size"));
    image.addEventListener("load", () => {
      if (number !== previewNumber) return;
      dimensions.textContent = `${image.naturalWidth} × ${image.naturalHeight} px`;
    });
    image.addEventListener("error", () => {
      if (number !== previewNumber) return;
      URL.revokeObjectURL(url);
      if (imageUrl === url) imageUrl = null;
      previewText("This image could not be displayed.");
    });
    image.src = url;
    preview.replaceChildren(controls, image);
    preview.scrollTop = 0;
  };

  const show = async (path: string): Promise<void> => {
    if (!overview || !paths.has(path)) return;
    const root = overview.root;
    const number = ++previewNumber;
    revokeImage();
    selected = path;
    editButton.hidden = !isEditable(path);
    for (const button of list.querySelectorAll<HTMLElement>(".ref-item.selected")) button.classList.remove("selected");
    fileButtons.get(path)?.classList.add("selected");
    changed();
    setSearchable(false);
    title.textContent = nameOf(path);
    previewText("Loading reference…");
    const kind = kindOf(path);
    if (kind === "external") {
      previewText(
        `This ${extensionOf(path).toUpperCase()} file is available in your library. This format cannot be previewed or edited in Quenfall.`,
      );
      return;
    }
    const current = (): boolean => number === previewNumber && overview?.root === root;
    try {
      const bytes = toBytes(await hooks.call("read_reference", { path }));
      if (!current()) return;
      if (kind === "image") {
        showImage(path, bytes, number);
        return;
      }
      if (kind === "text") {
        preview.replaceChildren(textBlock(decodeText(bytes)));
        preview.scrollTop = 0;
      } else if (kind === "rtf") {
        // Filled in piece by piece, a task each, so the page answers while a long file is read;
        // find waits for the whole. Another selection ends the reading at its next piece.
        const { rtfPreviewPieces, rtfPreviewBlock, appendRtfPreview } = await import("./rtf-preview");
        let shown: HTMLElement | null = null;
        for await (const piece of rtfPreviewPieces(bytes)) {
          if (!current()) return;
          const fragment = sanitizeRtfPreview(piece.html);
          if (shown && !piece.fresh) appendRtfPreview(shown, fragment);
          else {
            shown = rtfPreviewBlock(fragment);
            preview.replaceChildren(shown);
            preview.scrollTop = 0;
            // The first screen is painted before the reading goes on.
            await afterPaint();
          }
        }
        if (!current()) return;
      } else {
        const html = await htmlFor(kind, bytes);
        if (!current()) return;
        preview.replaceChildren(sanitizePreview(html));
        preview.scrollTop = 0;
      }
      setSearchable(true);
    } catch (error) {
      if (current()) previewText(`Could not preview this reference: ${failureText(error)}`);
    }
  };

  const edit = (path: string): void => {
    if (!overview || !isEditable(path)) return;
    hooks.onEdit(overview.root, path).catch((error: unknown) => {
      // A preview still loading would otherwise draw over the refusal, and the writer would see nothing happen.
      previewNumber++;
      previewText(failureText(error));
    });
  };

  // ---- events ----
  list.addEventListener("click", (event) => {
    const target = event.target as Element;
    if (target.closest(".group-options")) return;
    const tag = target.closest<HTMLElement>(".tag-item");
    if (tag && overview) {
      const chosen: { id: string; chapterId?: string; referencePath?: string } = { id: tag.dataset.tagId ?? "" };
      if (tag.dataset.referencePath !== undefined) chosen.referencePath = tag.dataset.referencePath;
      if (tag.dataset.chapterId !== undefined) chosen.chapterId = tag.dataset.chapterId;
      hooks.onTagSelect(overview.root, chosen);
      return;
    }
    const file = target.closest<HTMLElement>(".ref-item[data-path]");
    if (file?.dataset.path) {
      void show(file.dataset.path);
      return;
    }
    // The user opens or closes a group (a click, or Enter or Space on its summary): the
    // rows are laid out again. Without a query the expanded set remembers it; with one,
    // only until the query changes.
    const summary = target.closest("summary");
    const details = summary?.parentElement;
    if (!summary || !(details instanceof HTMLDetailsElement) || !details.classList.contains("ref-folder")) return;
    event.preventDefault();
    const path = details.dataset.folder ?? "";
    const open = !isOpen(path);
    if (query() !== "") {
      if (open) closedForQuery.delete(path);
      else closedForQuery.add(path);
      drawRows();
      return;
    }
    if (open) expanded.add(path);
    else expanded.delete(path);
    drawRows();
    changed();
  });
  list.addEventListener("dblclick", (event) => {
    const file = (event.target as Element).closest<HTMLElement>(".ref-item[data-path]");
    if (file?.dataset.path) edit(file.dataset.path);
  });
  list.addEventListener("keydown", (event) => {
    if ((event.key === "Enter" || event.key === " ") && (event.target as Element).closest(".group-options")) {
      event.preventDefault();
      (event.target as HTMLElement).click();
    }
  });
  editButton.addEventListener("click", () => {
    if (selected) edit(selected);
  });
  search.addEventListener("input", () => {
    closedForQuery = new Set();
    list.scrollTop = 0;
    render();
    changed();
  });
  const selectTab = (name: ReferencePanelState["category"]): void => {
    category = name;
    render();
    tabs.querySelector<HTMLElement>(`[data-category="${name}"]`)?.focus();
    changed();
  };
  tabs.addEventListener("click", (event) => {
    const tab = (event.target as Element).closest<HTMLElement>("[data-category]");
    if (tab) selectTab(tab.dataset.category === "Tags" ? "Tags" : "References");
  });
  tabs.addEventListener("keydown", (event) => {
    const next =
      event.key === "ArrowLeft" || event.key === "ArrowRight"
        ? category === "Tags" ? "References" : "Tags"
        : event.key === "Home" ? "References" : event.key === "End" ? "Tags" : null;
    if (!next) return;
    event.preventDefault();
    selectTab(next);
  });
  addEventListener("pagehide", revokeImage);

  const actions: LibraryActions = libraryActions(panel, {
    call: hooks.call,
    manage: hooks.manage,
    root: () => overview?.root ?? null,
    show: (path) => void show(path),
    previewText,
    afterMutation: (answer, root, renamed) => {
      if (overview?.root !== root) return;
      if (renamed) {
        const { from, to } = renamed;
        const remap = (p: string): string => remapPath(p, from, to);
        if (selected) selected = remap(selected);
        expanded = new Set([...expanded].map(remap));
      }
      search.value = "";
      if (answer.path) for (const group of ancestorsOf(answer.path)) expanded.add(group);
      update(answer.project);
      changed();
      if (answer.created && answer.path) void show(answer.path);
      else if (selected) void show(selected);
    },
  });

  const update = (next: ProjectOverview, restore?: ReferencePanelState): void => {
    const projectChanged = overview?.root !== next.root;
    overview = next;
    paths = new Set(next.references.map((r) => r.path));
    names = new Map(next.references.map((r) => [r.path, r.name]));
    tree = buildTree(next);
    fileButtons.clear();
    groupBoxes.clear();
    if (projectChanged || (selected !== null && !paths.has(selected))) setSearchable(false);
    if (projectChanged) {
      actions.closeAll();
      tags = [];
      category = "References";
      expanded = new Set();
      selected = null;
      search.value = "";
      resetPreview("Choose a reference above.");
    }
    if (restore && restore.root === next.root) {
      category = restore.category === "Tags" ? "Tags" : "References";
      search.value = restore.query ?? "";
      selected = restore.selectedRef;
      if (Array.isArray(restore.expandedFolders)) expanded = new Set(restore.expandedFolders);
    }
    if (selected !== null && !paths.has(selected)) {
      selected = null;
      resetPreview("Choose a reference above.");
    }
    render();
    if (restore && selected && category !== "Tags") void show(selected);
  };

  librarySplitter(panel, list);

  return {
    update,
    show,
    state,
    setTags(next: TagEntry[]): void {
      tags = next;
      if (category === "Tags") render();
    },
  };
}
