// The "Manuscript autoformatting" section of the Settings dialog and the toolbar toggle.
import {
  AUTOFORMAT_ALIGNMENTS,
  AUTOFORMAT_FONTS,
  AUTOFORMAT_LINE_HEIGHTS,
  DEFAULT_AUTOFORMAT,
  normalizeAutoformatSettings,
  type AutoformatSettings,
} from "./autoformatSettings";

/** The error notice when the settings could not be stored. */
export const AUTOFORMAT_NOT_STORED = "Autoformat settings applied, but could not be remembered. Browser storage is full.";

/** What the panel asks of its window. */
export interface AutoformatPanelDeps {
  getSettings(): AutoformatSettings;
  /** Makes the settings the window's and stores them; false when storing failed. */
  setSettings(settings: AutoformatSettings): boolean;
  notice(text: string, isError?: boolean): void;
  dialog: HTMLElement;
  toggle: HTMLButtonElement;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

const ALIGNMENT_LABELS: Record<string, string> = { left: "Left", center: "Center", right: "Right", justify: "Justified" };
const spacingLabel = (value: number): string => (value === 1 ? "Single" : value === 2 ? "Double" : `${value} lines`);

/** Builds the settings section before "Done" and wires the toggle; answers `show`. */
export function autoformatPanel(deps: AutoformatPanelDeps): { show(): void } {
  const section = make("section", { className: "autoformat-settings" });
  const enabled = make("input", { type: "checkbox", id: "autoformat-enabled" });
  const enableLabel = make("label", { className: "autoformat-enable" });
  enableLabel.append(enabled, " Autoformat new and pasted manuscript and reference text");
  const note = make("p", {
    className: "settings-note",
    textContent:
      "Existing text keeps its formatting. Font and size apply to new body text; spacing, indentation and alignment apply to new paragraphs. Headings, emphasis, lists and tags are preserved. Rich text references use the same settings; plain text files remain plain text. Pasted colors and highlights are removed while enabled. No punctuation changes.",
  });
  const form = make("form", { id: "autoformat-form" });
  const grid = make("div", { className: "autoformat-grid" });
  const select = (id: string, options: Array<[string, string]>): HTMLSelectElement => {
    const element = make("select", { id });
    for (const [value, label] of options) element.append(make("option", { value, textContent: label }));
    return element;
  };
  const number = (id: string, min: number, max: number, step: number): HTMLInputElement =>
    make("input", { id, type: "number", min: String(min), max: String(max), step: String(step), required: true });
  const font = select("autoformat-font", AUTOFORMAT_FONTS.map((f) => [f, f]));
  const size = number("autoformat-size", 8, 36, 1);
  const spacing = select("autoformat-spacing", AUTOFORMAT_LINE_HEIGHTS.map((v) => [String(v), spacingLabel(v)]));
  const indent = number("autoformat-indent", 0, 2, 0.05);
  const alignment = select("autoformat-alignment", AUTOFORMAT_ALIGNMENTS.map((a) => [a, ALIGNMENT_LABELS[a]!]));
  const after = number("autoformat-paragraph-spacing", 0, 36, 1);
  for (const [text, control] of [
    ["Font", font],
    ["Size (pt)", size],
    ["Line spacing", spacing],
    ["First-line indent (inches)", indent],
    ["Alignment", alignment],
    ["Space after paragraphs (pt)", after],
  ] as const) {
    const label = make("label", { htmlFor: control.id, textContent: text });
    grid.append(label, control);
  }
  const submit = make("button", { type: "submit", className: "primary", textContent: "Save autoformat settings" });
  const reset = make("button", { type: "button", id: "autoformat-reset", className: "quiet", textContent: "Reset to novel defaults" });
  const status = make("p", { id: "autoformat-status" });
  status.setAttribute("role", "status");
  form.append(grid, submit, reset, status);
  section.append(make("h3", { textContent: "Manuscript autoformatting" }), enableLabel, note, form);
  const done = deps.dialog.querySelector("#settings-done");
  if (done) done.before(section);
  else deps.dialog.append(section);

  const show = (): void => {
    const settings = deps.getSettings();
    enabled.checked = settings.enabled;
    font.value = settings.fontFamily;
    size.value = String(settings.fontSize);
    spacing.value = String(settings.lineHeight);
    indent.value = String(settings.indent);
    alignment.value = settings.alignment;
    after.value = String(settings.paragraphSpacing);
    deps.toggle.setAttribute("aria-pressed", String(settings.enabled));
    deps.toggle.classList.toggle("active", settings.enabled);
    deps.toggle.textContent = `Autoformat ${settings.enabled ? "on" : "off"}`;
  };
  const save = (candidate: unknown): void => {
    const stored = deps.setSettings(normalizeAutoformatSettings(candidate));
    show();
    // Not "Saved" beside the notice that says the settings were not kept.
    status.textContent = stored ? "Saved" : "";
    if (!stored) deps.notice(AUTOFORMAT_NOT_STORED, true);
  };
  enabled.addEventListener("change", () => save({ ...deps.getSettings(), enabled: enabled.checked }));
  deps.toggle.addEventListener("click", () => save({ ...deps.getSettings(), enabled: !deps.getSettings().enabled }));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    save({
      enabled: deps.getSettings().enabled,
      fontFamily: font.value,
      fontSize: size.value,
      lineHeight: spacing.value,
      indent: indent.value,
      alignment: alignment.value,
      paragraphSpacing: after.value,
    });
  });
  reset.addEventListener("click", () => save({ ...DEFAULT_AUTOFORMAT, enabled: deps.getSettings().enabled }));
  show();
  return { show };
}
