// A pause in long work that lets the page answer what waited (input, a frame) and go on.

/** Settles once the page has run the tasks that waited; unlike a timer, never clamped or throttled. */
export function pageTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Runs `work` once the page is idle, or after `timeout` ms in any case. */
export function whenIdle(work: () => void, timeout: number): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => work(), { timeout });
  else setTimeout(work, Math.min(timeout, 120));
}

/** Work done between the pauses of `paced`, in ms: a key pressed meanwhile waits no longer. */
export const STEP_MS = 8;

/**
 * Pauses for long work done in small steps: call it after each step; it answers a pause to
 * await once `budget` ms of work ran since the last, else nothing (no pause for short work).
 */
export function paced(turn: () => Promise<void> = pageTurn, budget = STEP_MS): () => Promise<void> | undefined {
  let since = performance.now();
  return () => {
    if (performance.now() - since < budget) return undefined;
    return turn().then(() => {
      since = performance.now();
    });
  };
}
