// The shape shared by the dialogs that ask the writer to choose between versions of a
// document: a heading, an explanation, an optional error line and a row of buttons.

/** One button of a choice dialog. */
export interface ChoiceButton {
  id: string;
  label: string;
  className: string;
}

/** What a choice dialog says and offers. */
export interface ChoiceDialogSpec {
  id: string;
  title: string;
  text: string;
  /** The id of an error line (role alert) between the text and the buttons, if any. */
  errorId?: string;
  buttons: readonly ChoiceButton[];
}

/** Builds the dialog (not yet in the page) and answers it with its buttons in the given order. */
export function choiceDialog(spec: ChoiceDialogSpec): { dialog: HTMLDialogElement; buttons: HTMLButtonElement[]; error: HTMLElement | null } {
  const dialog = document.createElement("dialog");
  dialog.id = spec.id;
  const titleId = `${spec.id.replace(/-dialog$/, "")}-title`;
  dialog.setAttribute("aria-labelledby", titleId);
  const heading = document.createElement("h2");
  heading.id = titleId;
  heading.textContent = spec.title;
  const text = document.createElement("p");
  text.textContent = spec.text;
  let error: HTMLElement | null = null;
  if (spec.errorId) {
    error = document.createElement("p");
    error.id = spec.errorId;
    error.className = "error-text";
    error.setAttribute("role", "alert");
  }
  const actions = document.createElement("div");
  actions.className = "dialog-actions";
  const buttons = spec.buttons.map(({ id, label, className }) => {
    const button = document.createElement("button");
    button.type = "button";
    button.id = id;
    button.className = className;
    button.textContent = label;
    return button;
  });
  actions.append(...buttons);
  dialog.append(heading, text, ...(error ? [error] : []), actions);
  return { dialog, buttons, error };
}
