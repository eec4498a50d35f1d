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
