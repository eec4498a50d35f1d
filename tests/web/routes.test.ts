import { describe, expect, it } from "vitest";
import { pickPage, styleSheetsOf } from "../../web/src/routes";

describe("pickPage", () => {
  it.each([
    ["", "main"],
    ["?editorWindow=editor-1", "main"],
    ["?chat", "chat-window"],
    ["?chat&references", "chat-window"],
    ["?references&chat=0", "chat-window"],
    ["?references", "reference-window"],
    ["?references=0", "reference-window"],
    ["?references=", "reference-window"],
    ["?Chat", "main"],
  ])("%j runs %s", (search, page) => {
    expect(pickPage(search)).toBe(page);
  });
});

describe("styleSheetsOf", () => {
  it.each([
    ["main", ["bridge", "themes", "notices", "main"]],
    ["reference-window", ["bridge", "themes", "notices"]],
    ["chat-window", ["bridge", "notices"]],
  ] as const)("%s loads %j", (page, sheets) => {
    expect(styleSheetsOf(page)).toEqual(sheets);
  });
});
