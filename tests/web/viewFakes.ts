// The engine's view machinery as the tests drive it: an IntersectionObserver driven by hand (each
// one made is listed, with the elements it watches, so a test can say which came into view) and
// the registry of named highlights.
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

/** Stubs the engine's registry of named highlights, sets of ranges as the page sees them. */
export function stubHighlights(): Map<string, Set<AbstractRange>> {
  class FakeHighlight extends Set<AbstractRange> {
    constructor(...ranges: AbstractRange[]) {
      super(ranges);
    }
  }
  const registry = new Map<string, Set<AbstractRange>>();
  vi.stubGlobal("CSS", { highlights: registry });
  vi.stubGlobal("Highlight", FakeHighlight);
  return registry;
}
