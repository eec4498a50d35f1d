// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { THEME_STORAGE_KEY, applyTheme, readStoredTheme, resolveTheme, themeOptions } from "../../web/src/themes";

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("themeOptions", () => {
  it("lists the six themes in their order", () => {
    expect(themeOptions.map((t) => [t.id, t.name])).toEqual([
      ["system", "Follow system"],
      ["sage", "Sage"],
      ["parchment", "Parchment"],
      ["midnight", "Midnight"],
      ["slate", "Slate"],
      ["contrast", "High Contrast"],
    ]);
  });
});

describe("readStoredTheme", () => {
  it.each([
    [null, "sage"],
    ["bogus", "sage"],
    ["", "sage"],
    ["Midnight", "sage"],
    ["parchment", "parchment"],
    ["system", "system"],
  ])("stored %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    expect(readStoredTheme()).toBe(expected);
  });

  it("falls back to sage when storage cannot be read", () => {
    localStorage.setItem(THEME_STORAGE_KEY, "slate");
    vi.stubGlobal("localStorage", {
      getItem() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    expect(readStoredTheme()).toBe("sage");
  });
});

describe("resolveTheme and applyTheme", () => {
  it.each([
    ["system", true, "midnight"],
    ["system", false, "sage"],
    ["parchment", true, "parchment"],
    ["contrast", false, "contrast"],
    ["bogus", true, "sage"],
  ] as const)("%s with dark %s gives %s", (id, dark, palette) => {
    expect(resolveTheme(id, dark)).toBe(palette);
    const root = document.createElement("html");
    expect(applyTheme(id, dark, root)).toBe(palette);
    expect(root.getAttribute("data-theme")).toBe(palette);
  });
});
