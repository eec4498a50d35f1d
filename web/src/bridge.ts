// The pages' one way to the core and to the shell's events and windows. Inside the
// desktop program everything goes to the shell's page interface; in an ordinary
// browser the commands are answered by the browser preview.
import { browserPreview } from "./browserPreview";
import type {
  ListenOptions,
  QuenfallShell,
  ShellEvent,
  ShellUpdater,
  ShellWindow,
  UnlistenFn,
} from "./shell-interface";
import { afterWaitingInput, readWaitingInput } from "./waitingInput";

export type { ListenOptions, ShellEvent, ShellUpdater, ShellWindow, UnlistenFn };
export { browserPreview } from "./browserPreview";

// Decided once: the shell injects its interface before any page script runs.
const shell: QuenfallShell | undefined = window.__QUENFALL__ ?? undefined;

/** True when the page runs inside the desktop program; fixed for the life of the page. */
export const isDesktop: boolean = shell !== undefined;

/**
 * Calls a named command with one argument object. Inside the desktop program the call
 * and its answer or rejection pass through unchanged; outside it the browser preview
 * answers.
 */
export function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  // What the caller does with the answer may rest on the document: typed text waiting to be
  // read into it is read first.
  const answer = shell ? shell.invoke<T>(command, args) : (browserPreview(command, args) as Promise<T>);
  return answer.finally(readWaitingInput);
}

/**
 * Listens to an event from any window, or with `target` only to events addressed to
 * that label. Outside the desktop program no event ever arrives.
 */
export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  if (shell) return shell.listen<T>(event, afterWaitingInput(handler), options);
  return Promise.resolve(() => {});
}

/** Like `listen`, but stops listening after the first event. */
export function listenOnce<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  if (shell) return shell.once<T>(event, afterWaitingInput(handler), options);
  return Promise.resolve(() => {});
}

/** Emits an event to every window; outside the desktop program there is no other window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  if (shell) return shell.emit(event, payload);
  return Promise.resolve();
}

/** Emits an event to the windows with this label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  if (shell) return shell.emitTo(label, event, payload);
  return Promise.resolve();
}

/** The window the page runs in, or null outside the desktop program. */
export function currentWindow(): ShellWindow | null {
  return shell ? shell.currentWindow : null;
}

/** The updater's page side, or null outside the desktop program. */
export function shellUpdater(): ShellUpdater | null {
  return shell ? shell.updater : null;
}

/**
 * The bytes of a command answer that carries a file: the desktop program hands them
 * over as a `Uint8Array` (carried as Base64); a list of numbers is taken as well.
 */
export function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The answer does not hold the file's bytes.");
}
