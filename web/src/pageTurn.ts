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

/**
 * How long `paintedTurn` waits for a frame that does not come. On two loaded cores a frame
 * after a slice came 0.5–0.9 s late, and a shorter wait put the next slice in ahead of it.
 */
export const PAINT_WAIT_MS = 1000;

/**
 * Settles in a task after the next frame is painted: work done in steps that each change what
 * is drawn then never has two steps and the engine's layout of both in one stretch the page
 * cannot answer. A hidden page draws no frames, so there it settles after a task alone, and
 * anywhere after `PAINT_WAIT_MS` at the latest.
 */
export function paintedTurn(): Promise<void> {
  if (document.visibilityState === "hidden") return pageTurn();
  return new Promise((resolve) => {
    let settled = false;
    const settle = (): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(settle, PAINT_WAIT_MS);
    // The frame's callback runs before its layout and paint; a task posted there runs after them.
    requestAnimationFrame(() => void pageTurn().then(settle));
  });
}

/** Runs `work` once the page is idle, or after `timeout` ms in any case. */
export function whenIdle(work: () => void, timeout: number): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => work(), { timeout });
  else setTimeout(work, Math.min(timeout, 120));
}

/** How long after the last edit what reads the whole document (word count, tag lists) follows it. */
export const FOLLOW_PAUSE_MS = 400;

/** The timers `afterPause` waits with. */
export interface PauseTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * A call that runs `work`, through `defer`, once no call came for `pause` ms: work that reads
 * the whole document follows the writer's edits when they pause, not on every key, where it
 * would run between a key and the frame that shows it.
 */
export function afterPause(timers: PauseTimers, pause: number, defer: (work: () => void) => void, work: () => void): () => void {
  let timer: unknown = null;
  return () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      defer(() => {
        // An edit meanwhile waits for its own pause.
        if (timer === null) work();
      });
    }, pause);
  };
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
