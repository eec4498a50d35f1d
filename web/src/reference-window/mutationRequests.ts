// Library mutations the references window asks of the main window, matched to their
// answers by id and bounded by a time-out.

/** The failure of a request the main window did not answer in time. */
export const NO_EDITOR_ANSWER = "The editor did not respond. Refresh the library before trying again.";
/** How long a request waits for the main window. */
export const MUTATION_TIMEOUT_MS = 30_000;

/** The answer of "reference-mutation-result". */
export interface MutationResult {
  id: string;
  result?: unknown;
  error?: string;
}

/** Timers, so that tests can run the time-out without waiting. */
export interface RequestTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The pending requests of one window. */
export interface MutationRequests {
  /** Sends a request through `send` and waits for its answer. */
  request<T>(id: string, send: () => Promise<void>): Promise<T>;
  /** Settles the pending request of the answer's id; answers for other ids are ignored. */
  answer(message: MutationResult): void;
  /** How many requests wait. */
  readonly pending: number;
}

/** Creates the pending-request table. */
export function mutationRequests(timers: RequestTimers): MutationRequests {
  const waiting = new Map<string, { resolve(value: unknown): void; reject(error: Error): void; timer: unknown }>();
  return {
    request<T>(id: string, send: () => Promise<void>): Promise<T> {
      return new Promise<T>((resolve, reject) => {
        const timer = timers.setTimeout(() => {
          waiting.delete(id);
          reject(new Error(NO_EDITOR_ANSWER));
        }, MUTATION_TIMEOUT_MS);
        waiting.set(id, { resolve: resolve as (value: unknown) => void, reject, timer });
        send().catch((error: unknown) => {
          if (!waiting.has(id)) return;
          timers.clearTimeout(timer);
          waiting.delete(id);
          reject(error);
        });
      });
    },
    answer(message: MutationResult): void {
      const entry = waiting.get(message.id);
      if (!entry) return;
      timers.clearTimeout(entry.timer);
      waiting.delete(message.id);
      if (typeof message.error === "string") entry.reject(new Error(message.error));
      else entry.resolve(message.result);
    },
    get pending(): number {
      return waiting.size;
    },
  };
}
