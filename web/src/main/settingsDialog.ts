// The Settings dialog: the theme choices, and the place other modules add sections to.
import { THEME_STORAGE_KEY, applyTheme, prefersDark, readStoredTheme, themeOptions, type ThemeId } from "../themes";

export const THEME_NOT_STORED = "Theme applied, but could not be remembered. Browser storage is full.";

/** What the Settings dialog needs. */
export interface SettingsDialogDeps {
  dialog: HTMLDialogElement;
  choices: HTMLElement;
  storage: Storage;
  notice: (text: string, isError?: boolean) => void;
  /** Runs after a theme was chosen (the references window follows it). */
  themeChosen: (id: ThemeId) => void;
  /** Runs when the dialog opens (sections load their settings). */
  opened: () => void;
}

/** Draws the theme choices and wires the dialog; answers its opener. */
export function settingsDialog(deps: SettingsDialogDeps): { open(): void } {
  const stored = readStoredTheme();
  deps.choices.replaceChildren(
    ...themeOptions.map((option) => {
      const label = document.createElement("label");
      label.className = "theme-choice";
      const input = document.createElement("input");
      input.type = "radio";
      input.name = "theme";
      input.value = option.id;
      input.checked = option.id === stored;
      const name = document.createElement("strong");
      name.textContent = option.name;
      const swatches = document.createElement("span");
      swatches.className = "theme-swatches";
      swatches.setAttribute("aria-hidden", "true");
      for (const colour of option.swatches) {
        const swatch = document.createElement("span");
        swatch.className = "theme-swatch";
        swatch.style.setProperty("--swatch", colour);
        swatches.append(swatch);
      }
      const description = document.createElement("span");
      description.className = "theme-description";
      description.textContent = option.description;
      label.append(input, name, swatches, description);
      input.addEventListener("change", () => {
        if (!input.checked) return;
        applyTheme(option.id, prefersDark());
        try {
          deps.storage.setItem(THEME_STORAGE_KEY, option.id);
        } catch {
          deps.notice(THEME_NOT_STORED, true);
        }
        deps.themeChosen(option.id);
      });
      return label;
    }),
  );
  const close = (): void => deps.dialog.close();
  deps.dialog.querySelector("#settings-close")?.addEventListener("click", close);
  deps.dialog.querySelector("#settings-done")?.addEventListener("click", close);
  return {
    open(): void {
      if (!deps.dialog.open) deps.dialog.showModal();
      deps.opened();
    },
  };
}
