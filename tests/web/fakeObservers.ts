// An IntersectionObserver the tests drive by hand: each one made is listed, with the elements
// it watches, so a test can say which of them came into view.
import { vi } from "vitest";

export type IntersectionEntries = Array<{ target: Element; isIntersecting: boolean }>;

export class FakeIntersectionObserver {
  watched = new Set<Element>();
  constructor(
    public callback: (entries: IntersectionEntries) => void,
    private readonly made: FakeIntersectionObserver[],
  ) {
    made.push(this);
  }
  observe(element: Element): void {
    this.watched.add(element);
  }
  unobserve(element: Element): void {
    this.watched.delete(element);
  }
  disconnect(): void {
    this.watched.clear();
  }
}

/** Stubs the page's IntersectionObserver; the list fills with every observer the code makes. */
export function stubIntersectionObservers(): FakeIntersectionObserver[] {
  const made: FakeIntersectionObserver[] = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class extends FakeIntersectionObserver {
      constructor(callback: (entries: IntersectionEntries) => void) {
        super(callback, made);
      }
    },
  );
  return made;
}
