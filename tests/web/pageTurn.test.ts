// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { PAINT_WAIT_MS, paintedTurn } from "../../web/src/pageTurn";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("paintedTurn", () => {
  // Frames come only when the test says; settled says whether the turn is over.
  const setup = () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (work: FrameRequestCallback) => frames.push(work));
    let settled = false;
    const turn = paintedTurn().then(() => {
      settled = true;
    });
    const paint = () => {
      for (const work of frames.splice(0)) work(performance.now());
    };
    return { frames, paint, turn, isSettled: () => settled };
  };

  it("settles only in a task after the next frame, not in the frame itself", async () => {
    const { frames, paint, turn, isSettled } = setup();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(isSettled()).toBe(false);
    expect(frames).toHaveLength(1);
    paint();
    // The frame's own callbacks and microtasks are not enough: its layout and paint come first.
    await Promise.resolve();
    expect(isSettled()).toBe(false);
    await turn;
    expect(isSettled()).toBe(true);
  });

  it("settles at once in a hidden page, which draws no frames", async () => {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const { frames, turn, isSettled } = setup();
    await turn;
    expect(isSettled()).toBe(true);
    expect(frames).toHaveLength(0);
  });

  it("settles when no frame comes, once, even if a frame comes later", async () => {
    vi.useFakeTimers();
    const { paint, turn, isSettled } = setup();
    await vi.advanceTimersByTimeAsync(PAINT_WAIT_MS - 1);
    expect(isSettled()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await turn;
    expect(isSettled()).toBe(true);
    // A frame after the wait settles nothing twice and throws nothing.
    paint();
    await vi.advanceTimersByTimeAsync(PAINT_WAIT_MS);
  });
});
