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
