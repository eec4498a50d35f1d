// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { panelControls, shellShortcut } from "../../web/src/main/panel";

describe("the shell's shortcuts", () => {
  it.each([
    [{ key: "s", ctrlKey: true }, "save"],
    [{ key: "S", ctrlKey: true, shiftKey: true }, "save"],
    [{ key: "s", metaKey: true }, "save"],
    [{ key: "B", ctrlKey: true, shiftKey: true }, "togglePanel"],
    [{ key: "b", ctrlKey: true }, null],
    [{ key: "T", ctrlKey: true, altKey: true }, "addTag"],
    [{ key: "†", code: "KeyT", ctrlKey: true, altKey: true }, null],
    [{ key: "t", ctrlKey: true, altKey: true, shiftKey: true }, "addTag"],
    [{ key: "s" }, null],
  ])("%j runs %s", (init, action) => {
    const actions = { save: vi.fn(), togglePanel: vi.fn(), addTag: vi.fn() };
    const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
    expect(shellShortcut(event, actions)).toBe(action !== null);
    for (const [name, spy] of Object.entries(actions)) expect(spy).toHaveBeenCalledTimes(name === action ? 1 : 0);
    expect(event.defaultPrevented).toBe(action !== null);
  });
});

describe("the panel handle", () => {
  const setup = (width: number) => {
    document.body.innerHTML = `<aside id="p"></aside><div id="h" tabindex="0"></div><button id="t"></button>`;
    const panel = document.getElementById("p")!;
    panel.getBoundingClientRect = () => ({ width }) as DOMRect;
    const changed = vi.fn();
    const controls = panelControls({
      panel,
      handle: document.getElementById("h")!,
      toggle: document.getElementById("t") as HTMLButtonElement,
      changed,
    });
    return { controls, changed, handle: document.getElementById("h")! };
  };

  it.each([
    [640, "ArrowLeft", "650px"],
    [310, "ArrowRight", "300px"],
    [400, "ArrowLeft", "420px"],
  ])("at %d px %s gives %s and stores the layout", (width, key, expected) => {
    const { controls, changed, handle } = setup(width);
    handle.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(controls.width()).toBe(expected);
    expect(changed).toHaveBeenCalledTimes(1);
    // The panel's own width: a value set on the root would restyle every element of the page.
    expect([document.getElementById("p")!.style.width, document.documentElement.getAttribute("style")]).toEqual([expected, null]);
  });

  it("hides and shows the panel with its handle and the toggle's state", () => {
    const { controls } = setup(400);
    controls.setShown();
    expect(document.getElementById("p")!.hidden).toBe(true);
    expect(document.getElementById("h")!.hidden).toBe(true);
    expect(document.getElementById("t")!.getAttribute("aria-expanded")).toBe("false");
    controls.setShown(true);
    expect(controls.isShown()).toBe(true);
  });
});
