// The one-line messages of a window: one widget per notice element.

/** Options of one `show`. */
export interface NoticeOptions {
  /** Show an identical notice again once it was dismissed (default true). */
  repeat?: boolean;
  /** Part of the notice's identity beside its text and error flag (default empty). */
  key?: string;
  /** Keep a notice that is not an error until it is dismissed or replaced (default false). */
  stay?: boolean;
  /** Tells of this window alone, so a window that mirrors its notices leaves it out (default false). */
  local?: boolean;
}

/** What `noticeWidget` answers. */
export interface NoticeWidget {
  /** Shows a notice; an empty text hides the notice line. */
  show(text: string, isError?: boolean, options?: NoticeOptions): void;
  /** Hides the notice line and reports the dismissal. */
  dismiss(): void;
}

/** The notice of a window that holds no edits of its own, whose page stopped and was loaded again. */
export const WINDOW_RELOADED = "This window stopped unexpectedly and was reloaded.";

/** How long a notice that is not an error stays on screen. */
export const NOTICE_HIDE_MS = 5_000;

/**
 * The modal dialog on top, if one is open and shown: the one holding the focus, else the last
 * one in the page. A dialog kept open but hidden (one mirrored by another window) would hide
 * the notice with it.
 */
function topModalDialog(page: Document): HTMLDialogElement | null {
  let open: HTMLDialogElement[];
  try {
    open = Array.from(page.querySelectorAll<HTMLDialogElement>("dialog:modal"));
  } catch {
    // A page without the selector has no top layer either.
    return null;
  }
  open = open.filter((dialog) => page.defaultView?.getComputedStyle(dialog).visibility !== "hidden");
  const focused = page.activeElement;
  return open.find((dialog) => focused !== null && dialog.contains(focused)) ?? open.at(-1) ?? null;
}

/**
 * Makes a notice widget on `container`: a message and a dismiss button. Each notice
 * shown adds 1 to the container's `data-notice-version`, so other windows can tell
 * which showing was dismissed.
 */
export function noticeWidget(container: HTMLElement, onDismiss: () => void = () => {}): NoticeWidget {
  const message = document.createElement("div");
  message.className = "notice-message";
  message.setAttribute("role", "status");

  const close = document.createElement("button");
  close.id = `${container.id}-close`;
  close.className = "quiet notice-close";
  close.type = "button";
  close.textContent = "×";
  close.title = "Dismiss notification";
  close.setAttribute("aria-label", "Dismiss notification");

  container.removeAttribute("role");
  container.replaceChildren(message, close);

  let timer: ReturnType<typeof setTimeout> | undefined;
  let last: { text: string; isError: boolean; key: string } | undefined;
  let version = 0;

  // A modal dialog and its backdrop cover everything outside the top layer, so a notice shown
  // while one is open becomes the dialog's first row (notices.css), and goes back to its place,
  // marked by `home`, when the dialog closes or the notice is hidden.
  const home = container.ownerDocument.createComment("notice");
  const place = (): void => {
    const dialog = container.hidden ? null : topModalDialog(container.ownerDocument);
    if (dialog === null) {
      if (home.isConnected) home.replaceWith(container);
      return;
    }
    if (container.parentNode === dialog) return;
    if (!home.isConnected) container.before(home);
    dialog.prepend(container);
    dialog.addEventListener("close", place, { once: true });
  };

  const cancelTimer = (): void => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const dismiss = (): void => {
    cancelTimer();
    container.hidden = true;
    place();
    onDismiss();
  };

  const show = (text: string, isError = false, options: NoticeOptions = {}): void => {
    const repeat = options.repeat ?? true;
    const key = options.key ?? "";
    const same = last !== undefined && last.text === text && last.isError === isError && last.key === key;
    // An identical notice still on screen is left alone, and so is its hide timer.
    if (same && (!container.hidden || !repeat)) {
      place();
      return;
    }

    cancelTimer();
    last = { text, isError, key };
    message.textContent = text;
    message.setAttribute("role", isError ? "alert" : "status");
    container.classList.toggle("error", isError);
    container.hidden = text === "";
    version += 1;
    container.dataset.noticeVersion = String(version);
    container.toggleAttribute("data-notice-local", options.local === true);
    place();
    if (text !== "" && !isError && options.stay !== true) timer = setTimeout(dismiss, NOTICE_HIDE_MS);
  };

  close.addEventListener("click", dismiss);
  return { show, dismiss };
}
