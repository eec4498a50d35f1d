// One window's autoformat: its settings, the editor extension, format selection and the
// settings section with the toolbar toggle.
import type { Editor } from "@tiptap/core";
import type { Extension } from "@tiptap/core";
import { autoformatExtension } from "./autoformat";
import { autoformatPanel } from "./autoformatPanel";
import { loadAutoformatSettings, storeAutoformatSettings, type AutoformatSettings } from "./autoformatSettings";
import { formatSelection } from "./formatSelection";

/** The window's autoformat before and after its controls are wired. */
export interface WindowAutoformat {
  readonly extension: Extension;
  /**
   * Wires format selection and the settings section once the toolbar exists; `current`
   * names the editor shown now when the window has another (the RTF reference editor).
   */
  wire(editor: Editor, notice: (text: string, isError?: boolean) => void, current?: { get: () => Editor; others: Editor[] }): void;
  /** Refreshes the "Format selection" button. */
  update(): void;
}

/** What decides in a window whether autoformat may format one of its editors. */
export interface AutoformatScope {
  busy: boolean;
  loading: boolean;
  chapterShown: boolean;
  /** The reference shown instead of the chapter, or null. */
  reference: { rtf: boolean } | null;
}

/**
 * Whether autoformat may format the window's chapter editor ("main"), its RTF reference
 * editor ("reference"), or without a target the editor shown now. The hidden editor is never
 * formatted: not the chapter's while a reference is shown, nor a reference's while the chapter is.
 */
export function autoformatApplies(scope: AutoformatScope, target?: "main" | "reference"): boolean {
  if (scope.busy) return false;
  const chapterReady = scope.chapterShown && !scope.loading;
  if (target === "main") return scope.reference === null && chapterReady;
  if (target === "reference") return scope.reference?.rtf ?? false;
  return scope.reference ? scope.reference.rtf : chapterReady;
}

/**
 * Reads the settings and makes the extension; `canApply` says whether `editor` may be formatted
 * now, or without an editor whether the active one may (format selection).
 */
export function windowAutoformat(storage: Storage, canApply: (editor?: Editor) => boolean): WindowAutoformat {
  let settings: AutoformatSettings = loadAutoformatSettings(storage);
  const getSettings = (): AutoformatSettings => settings;
  let selection: ReturnType<typeof formatSelection> | null = null;
  return {
    extension: autoformatExtension({ getSettings, canApply }),
    wire(editor, notice, current) {
      selection = formatSelection({
        button: document.getElementById("apply-selection-format") as HTMLButtonElement,
        getEditor: current ? current.get : () => editor,
        getSettings,
        canApply: () => canApply(),
        notice,
      });
      selection.bind(editor);
      for (const other of current?.others ?? []) selection.bind(other);
      autoformatPanel({
        getSettings,
        setSettings: (next) => {
          settings = next;
          return storeAutoformatSettings(storage, next);
        },
        notice,
        dialog: document.getElementById("settings-dialog")!,
        toggle: document.getElementById("autoformat-toggle") as HTMLButtonElement,
      });
      selection.update();
    },
    update: () => selection?.update(),
  };
}
