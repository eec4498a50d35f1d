import { describe, expect, it } from "vitest";
import { LAYOUT_KEY, chooseChapter, clampPanelWidth, readLayout, writeLayout } from "../../web/src/main/layoutState";
import { MemoryStorage } from "./memoryStorage";

const stored = (value: string | null) => {
  const storage = new MemoryStorage();
  if (value !== null) storage.setItem(LAYOUT_KEY, value);
  return readLayout(storage);
};

describe("the stored layout", () => {
  it.each([
    ["absent", null, {}],
    ["not JSON", "{panel:", {}],
    ["a list", "[1]", {}],
    ["null", "null", {}],
    ["a width that is not pixels", JSON.stringify({ panel: true, width: "calc(100% - 1px)" }), {}],
    ["a width that smuggles text", JSON.stringify({ width: "420px; color: red" }), {}],
    ["a width as a number", JSON.stringify({ width: 420, chapter: "c" }), {}],
    ["a whole layout", JSON.stringify({ panel: false, width: "900px", chapter: "c", root: "/p" }), { panel: false, width: "900px", chapter: "c", root: "/p" }],
    ["an empty width", JSON.stringify({ panel: true, width: "" }), { panel: true, width: "" }],
    ["members of the wrong type", JSON.stringify({ panel: "yes", chapter: 3, root: "/p" }), { root: "/p" }],
  ])("%s", (_name, value, expected) => {
    expect(stored(value)).toEqual(expected);
  });

  it("is written whole and read back", () => {
    const storage = new MemoryStorage();
    writeLayout(storage, { panel: true, width: "420.5px", chapter: "c1", root: "/p:x" });
    expect(readLayout(storage)).toEqual({ panel: true, width: "420.5px", chapter: "c1", root: "/p:x" });
  });

  it.each([
    [640 + 20, "650px"],
    [310 - 20, "300px"],
    [420, "420px"],
  ])("a wanted width of %d px becomes %s", (wanted, width) => {
    expect(clampPanelWidth(wanted)).toBe(width);
  });

  it("reopens the stored chapter only in its own project", () => {
    const layout = { chapter: "b", root: "/p" };
    expect(chooseChapter(layout, "/p", ["a", "b"])).toBe("b");
    expect(chooseChapter(layout, "/q", ["a", "b"])).toBe("a");
    expect(chooseChapter(layout, "/p", ["a"])).toBe("a");
    expect(chooseChapter(layout, "/p", [])).toBeNull();
  });
});
