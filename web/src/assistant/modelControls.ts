// The model and reasoning-effort selects of the chat bar: filled from `codex_models` after a
// signed-in connection, with one choice remembered for the whole application.
import type { Invoke, ModelSettings } from "./types";

export const MODEL_KEY = "quenfall-chat-model";
export const NO_MODEL_LIST = "Codex did not return a model list.";
export const NO_MODELS = "Codex returned no available models.";
export const MODELS_FAILED = "Connected to Codex, but unable to load models. Reconnect to retry. ";
export const MODEL_LIST_UNAVAILABLE = "Codex default (model list unavailable)";
export const MODEL_NOT_REMEMBERED = "Model settings applied, but could not be remembered.";
export const MODEL_UNAVAILABLE = "The saved Codex model is unavailable. Choose another model before sending.";
const EFFORT_TOOLTIP = "Reasoning effort for your next message";

/** One offered model as the controls keep it. */
interface ModelEntry {
  model: string;
  label: string;
  isDefault: boolean;
  defaultEffort: string | null;
  efforts: Array<{ effort: string; description: string | null }>;
}

/** Reads the remembered choice; each member only when it is text. */
export function readModelChoice(stored: string | null): ModelSettings {
  try {
    const value: unknown = stored === null ? null : JSON.parse(stored);
    const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
    return {
      model: typeof record.model === "string" ? record.model : null,
      effort: typeof record.effort === "string" ? record.effort : null,
    };
  } catch {
    return { model: null, effort: null };
  }
}

function entryOf(raw: Record<string, unknown>): ModelEntry {
  const efforts = Array.isArray(raw.supportedReasoningEfforts) ? raw.supportedReasoningEfforts : [];
  return {
    model: raw.model as string,
    label: typeof raw.displayName === "string" && raw.displayName !== "" ? raw.displayName : (raw.model as string),
    isDefault: raw.isDefault === true,
    defaultEffort: typeof raw.defaultReasoningEffort === "string" ? raw.defaultReasoningEffort : null,
    efforts: efforts
      .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null && typeof item.reasoningEffort === "string")
      .map((item) => ({
        effort: item.reasoningEffort as string,
        description: typeof item.description === "string" ? item.description : null,
      })),
  };
}

/** The effort for `entry`: the requested one when supported, else its default, else its first. */
function chooseEffort(entry: ModelEntry | undefined, requested: string | null): string | null {
  const supported = (effort: string | null): boolean => effort !== null && !!entry?.efforts.some((e) => e.effort === effort);
  if (supported(requested)) return requested;
  if (entry && supported(entry.defaultEffort)) return entry.defaultEffort;
  return entry?.efforts[0]?.effort ?? null;
}

function option(value: string, label: string, selected = false): HTMLOptionElement {
  const element = document.createElement("option");
  element.value = value;
  element.textContent = label;
  element.selected = selected;
  return element;
}

function labelled(text: string, select: HTMLSelectElement): HTMLLabelElement {
  const label = document.createElement("label");
  label.append(text, select);
  return label;
}

/** What the chat bar gives the controls. */
export interface ModelControlsOptions {
  invoke: Invoke;
  notice: (text: string, isError?: boolean) => void;
  /** A request runs, a connection attempt runs, or the bar is locked. */
  isBusy: () => boolean;
  storage?: Storage;
}

/** The model controls: their element (placed before `chat-wait`), loading, enabling and the request's choice. */
export interface ModelControls {
  element: HTMLElement;
  load(): Promise<void>;
  update(): void;
  selection(): ModelSettings;
}

/** Creates the model and reasoning controls. */
export function modelControls(options: ModelControlsOptions): ModelControls {
  const storage = options.storage ?? localStorage;
  const modelSelect = document.createElement("select");
  modelSelect.id = "chat-model";
  modelSelect.setAttribute("aria-label", "Codex model");
  modelSelect.title = "Model for your next message";
  const effortSelect = document.createElement("select");
  effortSelect.id = "chat-effort";
  effortSelect.setAttribute("aria-label", "Codex reasoning effort");
  effortSelect.title = EFFORT_TOOLTIP;
  const element = document.createElement("div");
  element.className = "chat-model-controls";
  element.append(labelled("Model ", modelSelect), labelled("Reasoning ", effortSelect));

  let models: ModelEntry[] = [];
  let loaded = false;
  let choice: ModelSettings = { model: null, effort: null };
  // The stored text the choice was last read from or written as. The choice is shared by
  // every window: it is read again before each use and each change, so a window never
  // writes its old choice over another's; one that could not be remembered stays in
  // force until another window stores a choice.
  let seen: string | null | undefined;
  const fresh = (): void => {
    let text: string | null;
    try {
      text = storage.getItem(MODEL_KEY);
    } catch {
      return;
    }
    if (text === seen) return;
    seen = text;
    choice = readModelChoice(text);
  };
  fresh();
  const chosen = (): ModelEntry | undefined => models.find((entry) => entry.model === choice.model);

  const store = (): void => {
    const text = JSON.stringify({ model: choice.model, effort: choice.effort });
    try {
      storage.setItem(MODEL_KEY, text);
      seen = text;
    } catch {
      options.notice(MODEL_NOT_REMEMBERED, true);
    }
  };

  const update = (): void => {
    const busy = options.isBusy();
    modelSelect.disabled = busy || !loaded;
    effortSelect.disabled = busy || !loaded || (chosen()?.efforts.length ?? 0) === 0;
  };

  const draw = (): void => {
    if (!loaded) {
      modelSelect.replaceChildren(option("", "Connect to load models", true));
      effortSelect.replaceChildren(option("", "Default", true));
      effortSelect.title = EFFORT_TOOLTIP;
      update();
      return;
    }
    const entry = chosen();
    const modelOptions = models.map((m) => option(m.model, m.label, m.model === choice.model));
    if (!entry && choice.model !== null) modelOptions.unshift(option(choice.model, `${choice.model} (unavailable)`, true));
    modelSelect.replaceChildren(...modelOptions);
    const efforts = entry?.efforts ?? [];
    if (efforts.length === 0) {
      effortSelect.replaceChildren(option("", "Default", true));
    } else {
      effortSelect.replaceChildren(
        ...efforts.map((e) => option(e.effort, e.effort.charAt(0).toUpperCase() + e.effort.slice(1), e.effort === choice.effort)),
      );
    }
    effortSelect.title = efforts.find((e) => e.effort === choice.effort)?.description ?? EFFORT_TOOLTIP;
    update();
  };

  const load = async (): Promise<void> => {
    try {
      const result = await options.invoke<{ models?: unknown; defaultModel?: unknown; defaultEffort?: unknown }>("codex_models");
      fresh();
      if (!Array.isArray(result?.models)) throw new Error(NO_MODEL_LIST);
      const kept = (result.models as unknown[])
        .filter((raw): raw is Record<string, unknown> => typeof raw === "object" && raw !== null)
        .filter((raw) => typeof raw.model === "string" && raw.hidden !== true)
        .map(entryOf);
      if (kept.length === 0) throw new Error(NO_MODELS);
      models = kept;
      if (choice.model === null) {
        const picked = kept.find((m) => m.model === result.defaultModel) ?? kept.find((m) => m.isDefault) ?? kept[0]!;
        choice = { ...choice, model: picked.model };
      }
      const defaultEffort = typeof result.defaultEffort === "string" ? result.defaultEffort : null;
      choice = { ...choice, effort: chooseEffort(chosen(), choice.effort ?? defaultEffort) };
      loaded = true;
      store();
      draw();
    } catch (error) {
      loaded = false;
      draw();
      modelSelect.replaceChildren(option("", MODEL_LIST_UNAVAILABLE, true));
      options.notice(MODELS_FAILED + String(error), true);
    }
  };

  modelSelect.addEventListener("change", () => {
    fresh();
    if (!options.isBusy() && loaded && modelSelect.value !== "") {
      const model = modelSelect.value;
      choice = { model, effort: chooseEffort(models.find((m) => m.model === model), null) };
      store();
    }
    draw();
  });
  effortSelect.addEventListener("change", () => {
    const shownModel = modelSelect.value;
    fresh();
    // An effort is chosen for the model it was offered with; another window's later
    // choice of model wins, and the select is drawn again for it.
    if (!options.isBusy() && loaded && effortSelect.value !== "" && choice.model === shownModel) {
      choice = { ...choice, effort: effortSelect.value };
      store();
    }
    draw();
  });

  addEventListener("storage", (event) => {
    if (event.key !== null && event.key !== MODEL_KEY) return;
    fresh();
    draw();
  });

  draw();
  return {
    element,
    load,
    update,
    selection: () => {
      fresh();
      if (!loaded) return { model: null, effort: null };
      if (!chosen()) throw new Error(MODEL_UNAVAILABLE);
      return { ...choice };
    },
  };
}
