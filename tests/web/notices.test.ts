// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { noticeWidget, type NoticeWidget } from "../../web/src/notices";

let container: HTMLElement;
let onDismiss: ReturnType<typeof vi.fn<() => void>>;
let widget: NoticeWidget;

const version = (): string | undefined => container.dataset.noticeVersion;
const message = (): HTMLElement => container.querySelector(".notice-message")!;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="notice" class="notice" role="status" hidden><span>old</span></div>';
  container = document.getElementById("notice")!;
  onDismiss = vi.fn<() => void>();
  widget = noticeWidget(container, onDismiss);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("setup", () => {
  it("replaces the container's content with a message and a dismiss button", () => {
    expect(container.hasAttribute("role")).toBe(false);
    expect(container.children).toHaveLength(2);
    expect(message().getAttribute("role")).toBe("status");
    const button = container.querySelector("button")!;
    expect(button.id).toBe("notice-close");
    expect(button.className).toBe("quiet notice-close");
    expect(button.type).toBe("button");
    expect(button.textContent).toBe("×");
    expect(button.title).toBe("Dismiss notification");
    expect(button.getAttribute("aria-label")).toBe("Dismiss notification");

    widget.show("Saved", true);
    button.click();
    expect(container.hidden).toBe(true);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe("show", () => {
  it("does not repeat an identical error while it is visible, but does after dismissal", () => {
    widget.show("Disk full", true);
    expect(version()).toBe("1");
    expect(message().getAttribute("role")).toBe("alert");
    expect(container.classList.contains("error")).toBe(true);

    widget.show("Disk full", true);
    expect(version()).toBe("1");

    widget.dismiss();
    widget.show("Disk full", true);
    expect(container.hidden).toBe(false);
    expect(version()).toBe("2");
  });

  it("treats a different error flag or key as a different notice", () => {
    widget.show("Same words", true);
    widget.show("Same words", false);
    widget.show("Same words", false, { key: "7" });
    expect(version()).toBe("3");
    expect(container.classList.contains("error")).toBe(false);
    expect(message().getAttribute("role")).toBe("status");
  });

  it("hides a non-error notice after 5 s through dismiss, without restarting for a repeat", () => {
    widget.show("Checkpoint saved.");
    vi.advanceTimersByTime(3_000);
    widget.show("Checkpoint saved.");
    vi.advanceTimersByTime(1_999);
    expect(container.hidden).toBe(false);
    expect(onDismiss).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(container.hidden).toBe(true);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("keeps an error until it is dismissed or replaced", () => {
    widget.show("Save failed", true);
    vi.advanceTimersByTime(60_000);
    expect(container.hidden).toBe(false);
    widget.show("Saved");
    expect(message().textContent).toBe("Saved");
    expect(container.classList.contains("error")).toBe(false);
  });

  it("keeps a notice shown to stay until it is dismissed or replaced; the next one hides as usual", () => {
    widget.show("This window stopped unexpectedly and was reloaded.", false, { stay: true });
    vi.advanceTimersByTime(60_000);
    expect(container.hidden).toBe(false);
    expect(onDismiss).not.toHaveBeenCalled();
    widget.show("Saved");
    expect(message().textContent).toBe("Saved");
    vi.advanceTimersByTime(5_000);
    expect(container.hidden).toBe(true);
  });

  it("hides on an empty text without calling onDismiss, and cancels a pending hide", () => {
    widget.show("Checkpoint saved.");
    widget.show("");
    expect(container.hidden).toBe(true);
    expect(message().textContent).toBe("");
    expect(version()).toBe("2");
    vi.advanceTimersByTime(10_000);
    expect(onDismiss).not.toHaveBeenCalled();

    widget.show("Checkpoint saved.");
    expect(container.hidden).toBe(false);
    expect(version()).toBe("3");
  });

  it("with repeat off, does not show the same notice again even after dismissal", () => {
    widget.show("Mirrored", true, { repeat: false, key: "4" });
    widget.dismiss();
    widget.show("Mirrored", true, { repeat: false, key: "4" });
    expect(container.hidden).toBe(true);
    expect(version()).toBe("1");
    widget.show("Mirrored", true, { repeat: false, key: "5" });
    expect(container.hidden).toBe(false);
    expect(version()).toBe("2");
  });
});
