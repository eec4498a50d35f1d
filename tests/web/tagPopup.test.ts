// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { createMainEditor, setEditorEditable, showDocument } from "../../web/src/editor/mainEditor";
import { placePopup, tagPopup, TAG_HOVER_MS, type TagPopup } from "../../web/src/editor/tagPopup";
import type { TagTarget } from "../../web/src/editor/tagTarget";

describe("placePopup", () => {
  const view = { width: 1000, height: 800 };
  const popup = { width: 320, height: 200 };
  it.each([
    ["below the tag", { left: 100, top: 300, bottom: 322 }, { left: 100, top: 330 }],
    ["flipped above a tag near the bottom edge", { left: 100, top: 600, bottom: 622 }, { left: 100, top: 392 }],
    ["exactly fitting 12 px above the bottom stays below", { left: 100, top: 560, bottom: 580 }, { left: 100, top: 588 }],
    ["never nearer than 12 px to the left edge", { left: 3, top: 300, bottom: 322 }, { left: 12, top: 330 }],
    ["kept inside the right edge", { left: 900, top: 300, bottom: 322 }, { left: 668, top: 330 }],
    ["never nearer than 12 px to the top when flipped", { left: 100, top: 100, bottom: 700 }, { left: 100, top: 12 }],
  ])("%s", (_name, tag, expected) => {
    expect(placePopup(tag, popup, view)).toEqual(expected);
  });
});

describe("tagPopup", () => {
  let editor: Editor;
  let popup: TagPopup;
  let canEdit: boolean;
  let notice: ReturnType<typeof vi.fn<(text: string, isError?: boolean) => void>>;
  let target: TagTarget | null;
  const el = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;
  const ids = (): string[] => {
    const found: string[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === "writingTag") found.push(node.attrs.id);
    });
    return found;
  };

  beforeEach(() => {
    const host = document.createElement("div");
    document.body.append(host);
    editor = createMainEditor(host);
    showDocument(editor, { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "A scene" }] }] });
    setEditorEditable(editor, true);
    canEdit = true;
    notice = vi.fn<(text: string, isError?: boolean) => void>();
    popup = tagPopup({ editor, getTarget: () => target, canEdit: () => canEdit, notice });
    target = popup.manuscript;
  });
  afterEach(() => {
    vi.useRealTimers();
    // The page keeps one popup for its life; a closed one ignores the document's events.
    popup.close();
    editor.destroy();
    document.body.replaceChildren();
  });

  it("builds the hidden dialog", () => {
    const root = el("tag-popup");
    expect(root.tagName).toBe("SECTION");
    expect(root.hidden).toBe(true);
    expect(root.getAttribute("role")).toBe("dialog");
    expect(root.getAttribute("aria-labelledby")).toBe("tag-popup-title");
    expect(el("tag-popup-title").textContent).toBe("Writing tag");
    expect(el("tag-close").getAttribute("aria-label")).toBe("Close tag note");
    const remark = el<HTMLTextAreaElement>("tag-remark");
    expect(["rows", "maxlength", "placeholder"].map((name) => remark.getAttribute(name))).toEqual(["4", "4000", "Describe this scene…"]);
    expect(root.querySelector(".tag-popup-footer")!.textContent).toBe("Edits autosave · private note" + "Remove tag");
  });

  it("inserts a tag, opens it with the focus in the remark and saves what is typed", () => {
    editor.commands.setTextSelection(3);
    popup.insert();
    const [id] = ids();
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(el("tag-popup").hidden).toBe(false);
    const remark = el<HTMLTextAreaElement>("tag-remark");
    expect(document.activeElement).toBe(remark);
    remark.value = "Rain at the harbour";
    remark.dispatchEvent(new Event("input"));
    expect(popup.manuscript.find(id!)!.node.attrs.remark).toBe("Rain at the harbour");
  });

  it("does nothing while tags may not change", () => {
    canEdit = false;
    popup.insert();
    expect(ids()).toEqual([]);
    canEdit = true;
    popup.insert();
    const [id] = ids();
    popup.close();
    canEdit = false;
    popup.open(id!, true);
    expect(el("tag-popup").hidden).toBe(true);
  });

  it("removes the open tag with a notice, and closes when its tag disappears", () => {
    popup.insert();
    el("tag-remove").click();
    expect(ids()).toEqual([]);
    expect(el("tag-popup").hidden).toBe(true);
    expect(notice).toHaveBeenCalledWith("Tag removed.");

    popup.insert();
    expect(el("tag-popup").hidden).toBe(false);
    editor.commands.setContent({ type: "doc", content: [{ type: "paragraph" }] });
    expect(el("tag-popup").hidden).toBe(true);
  });

  it("keeps the typed text when the same tag is opened again, and closes on Escape", () => {
    popup.insert();
    const [id] = ids();
    const remark = el<HTMLTextAreaElement>("tag-remark");
    remark.value = "draft";
    popup.open(id!, false);
    expect(remark.value).toBe("draft");
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    expect(el("tag-popup").hidden).toBe(true);
    popup.open(id!, false);
    expect(remark.value).toBe("");
  });

  it("opens on a hovered tag after the delay and on a click at once", () => {
    vi.useFakeTimers();
    popup.insert();
    popup.close();
    // Browsers take the focus out of a hidden element; happy-dom does not.
    el("tag-remark").blur();
    const tag = editor.view.dom.querySelector<HTMLElement>(".writing-tag")!;
    tag.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
    vi.advanceTimersByTime(TAG_HOVER_MS - 1);
    expect(el("tag-popup").hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect(el("tag-popup").hidden).toBe(false);
    expect(document.activeElement).not.toBe(el("tag-remark"));

    popup.close();
    tag.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
    tag.dispatchEvent(new PointerEvent("pointerout", { bubbles: true }));
    vi.advanceTimersByTime(TAG_HOVER_MS * 2);
    expect(el("tag-popup").hidden).toBe(true);

    tag.click();
    expect(el("tag-popup").hidden).toBe(false);
    expect(document.activeElement).toBe(el("tag-remark"));

    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(el("tag-popup").hidden).toBe(true);
  });

  it("leaves a remark alone when its target is no longer the current one", () => {
    popup.insert();
    const [id] = ids();
    target = null;
    const remark = el<HTMLTextAreaElement>("tag-remark");
    remark.value = "lost";
    remark.dispatchEvent(new Event("input"));
    expect(popup.manuscript.find(id!)!.node.attrs.remark).toBe("");
    el("tag-remove").click();
    expect(ids()).toEqual([id]);
  });
});
