// The workspace page module of the main window and the detached editor windows. For
// now it draws the frame, opens the project the core reports and makes sure a project
// has a first chapter; the editor, tabs, library and dialogs plug into this frame.
import { invokeCommand, isDesktop } from "./bridge";
import { renderChapterList } from "./main/chapterList";
import { workspaceMarkup } from "./main/layout";
import { noticeWidget } from "./notices";
import type { Chapter, LoadedChapter, ProjectOverview } from "./records";
import { followStoredTheme } from "./themes";
import { newUuid } from "./uuid";

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The page has no element ${id}.`);
  return found as T;
}

/** The last component of a project root, split at "/" and "\". */
function rootName(root: string): string {
  const parts = root.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? root;
}

/** A chapter that was never saved: one empty paragraph. */
function freshChapter(title: string): Chapter {
  return {
    version: 1,
    id: newUuid(),
    title,
    updated: new Date().toISOString(),
    content: { type: "doc", content: [{ type: "paragraph" }] },
  };
}

/** Builds the workspace in `app` and opens the current project. */
export async function start(app: HTMLElement): Promise<void> {
  followStoredTheme();
  const ownLabel = new URLSearchParams(location.search).get("editorWindow") || "main";
  app.innerHTML = workspaceMarkup;
  if (ownLabel !== "main") document.body.classList.add("editor-detached");

  const notices = noticeWidget(element("notice"));
  const notice = (text: string, isError = false): void => notices.show(text, isError);
  const chapterList = element("chapter-list");
  const titleField = element<HTMLInputElement>("chapter-title");
  const saveState = element("save-state");
  const status = (text: string, isError = false): void => {
    saveState.textContent = text;
    saveState.classList.toggle("error-text", isError);
  };

  let overview: ProjectOverview | null = null;
  let shown: Chapter | null = null;

  if (!isDesktop) {
    element<HTMLButtonElement>("open-project").disabled = true;
    element<HTMLButtonElement>("create-project").disabled = true;
    element("mode-label").textContent = "Browser preview - browser storage only";
  }

  const showWelcome = (): void => {
    element("workspace").hidden = true;
    element("project-welcome").hidden = false;
    element("project-label").textContent = "Choose a writing project";
    element<HTMLButtonElement>("toggle-ref").disabled = true;
  };

  const show = (chapter: Chapter): void => {
    shown = chapter;
    titleField.value = chapter.title;
    if (overview) renderChapterList(chapterList, overview.chapters, chapter.id);
  };

  const saveNewChapter = async (chapter: Chapter): Promise<void> => {
    show(chapter);
    status("Saving…");
    try {
      await invokeCommand<string>("save_chapter", { data: chapter, revision: null });
    } catch (error) {
      status("Save failed", true);
      notice(String(error), true);
      return;
    }
    status("Saved");
    overview?.chapters.push({ id: chapter.id, title: chapter.title, updated: chapter.updated });
    if (overview) renderChapterList(chapterList, overview.chapters, shown?.id ?? null);
  };

  const openOverview = async (next: ProjectOverview): Promise<void> => {
    overview = next;
    shown = null;
    titleField.value = "";
    status("Ready");
    element("workspace").hidden = false;
    element("project-welcome").hidden = true;
    element<HTMLButtonElement>("toggle-ref").disabled = false;
    const label = element("project-label");
    label.textContent = rootName(next.root);
    label.title = next.root;
    renderChapterList(chapterList, next.chapters, null);
    notice(next.warnings.join(" · "));
    // Detached windows show only the documents the main window hands them.
    if (ownLabel !== "main") return;

    const first = next.chapters[0];
    if (first) {
      const loaded = await invokeCommand<LoadedChapter>("load_chapter", { id: first.id });
      show(loaded.data);
      status("Saved");
    } else {
      await saveNewChapter(freshChapter("Chapter 1"));
    }
  };

  try {
    const answer = await invokeCommand<ProjectOverview | null>("project_overview");
    if (answer) await openOverview(answer);
    else showWelcome();
  } catch (error) {
    if (!overview) showWelcome();
    notice(`Could not open the project: ${String(error)}`, true);
  }
}
