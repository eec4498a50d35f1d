// A page holding the workspace frame with the main editor, the formatting toolbar and the
// tag popup wired as the shell wires them, for the editor's browser tests.
import { createMainEditor, keepState, setEditorEditable, showDocument } from "../../../../web/src/editor/mainEditor";
import { isInsertTagShortcut } from "../../../../web/src/editor/shellKeys";
import { tagPopup } from "../../../../web/src/editor/tagPopup";
import { workspaceMarkup } from "../../../../web/src/main/layout";
import { formatToolbar, type FormatToolbar } from "../../../../web/src/main/toolbar";

const app = document.getElementById("app")!;
app.innerHTML = workspaceMarkup;
document.getElementById("workspace")!.hidden = false;

const edits: number[] = [];
const notices: string[] = [];
let toolbar: FormatToolbar | null = null;
const editor = createMainEditor(document.getElementById("editor")!, {
  onEdit: () => edits.push(Date.now()),
  onRefresh: () => toolbar?.refresh(),
});
const popup = tagPopup({ editor, getTarget: () => popup.manuscript, canEdit: () => editor.isEditable, notice: (text) => notices.push(text) });
toolbar = formatToolbar(document.querySelector<HTMLElement>('[role="toolbar"]')!, { getEditor: () => editor, addTag: () => popup.insert() });

// The shell's own keys: only Ctrl+Alt+T matters here.
document.addEventListener("keydown", (event) => {
  if (isInsertTagShortcut(event)) {
    event.preventDefault();
    popup.insert();
  }
});

Object.assign(window, { fixture: { editor, edits, notices, popup, keepState, setEditorEditable, showDocument } });
