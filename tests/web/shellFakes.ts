// Stand-ins for the window coordinator of a window that is alone.
import type { WindowCoordinator } from "../../web/src/main/documentPorts";

/** A coordinator for a window that owns every document. */
export function soleWindow(): WindowCoordinator {
  return {
    claim: () => Promise.resolve(true),
    forget: () => Promise.resolve(),
    ready: () => Promise.resolve(),
    closed: () => Promise.resolve(),
    lockAll: () => Promise.resolve(),
    history: () => Promise.resolve(),
    resetAll: () => Promise.resolve(),
  };
}
