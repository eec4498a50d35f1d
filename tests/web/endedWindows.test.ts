import { describe, expect, it } from "vitest";
import { chapterRef, referenceRef } from "../../web/src/documents/documentRef";
import { ENDED_KEY, endedDocuments } from "../../web/src/main/endedWindows";
import { changesKey, draftKey } from "../../web/src/main/recoveryDraft";
import { referenceDraftKey } from "../../web/src/references/referenceDraft";
import { MemoryStorage } from "./memoryStorage";

const ROOT = "/home/w/Novel";
const docs = [chapterRef({ id: "beta", title: "" }), chapterRef({ id: "long", title: "" }), chapterRef({ id: "saved", title: "" }), referenceRef("Notes/harbour.txt")];

describe("the documents of ended windows", () => {
  const seeded = () => {
    const storage = new MemoryStorage();
    storage.setItem(draftKey(ROOT, "beta"), "{}");
    // A long chapter whose whole draft is being rewritten: its changes alone still hold words.
    storage.setItem(changesKey(ROOT, "long"), "{}");
    storage.setItem(referenceDraftKey(ROOT, "Notes/harbour.txt"), "{}");
    return storage;
  };

  it("lists, across pages, the documents that still have a draft, for their project only", () => {
    const storage = seeded();
    endedDocuments(storage).remember(ROOT, docs);
    endedDocuments(storage).remember("/home/w/Other", [chapterRef({ id: "beta", title: "" })]);
    const later = endedDocuments(storage);
    expect(later.list(ROOT).map((doc) => `${doc.kind}:${doc.id}`)).toEqual(["chapter:beta", "chapter:long", "reference:Notes/harbour.txt"]);
    // A document saved since (its draft removed) is forgotten when the record is pruned.
    storage.removeItem(draftKey(ROOT, "beta"));
    expect(later.list(ROOT)).toHaveLength(2);
    later.prune();
    expect(JSON.parse(storage.getItem(ENDED_KEY)!)).toEqual([
      { root: ROOT, kind: "chapter", id: "long" },
      { root: ROOT, kind: "reference", id: "Notes/harbour.txt" },
    ]);
    later.forget({ root: ROOT, kind: "chapter", id: "long" });
    expect(endedDocuments(storage).list(ROOT).map((doc) => doc.id)).toEqual(["Notes/harbour.txt"]);
  });

  it("keeps the record in this page when storage refuses it, and stores it with the next change", () => {
    const storage = seeded();
    const setItem = storage.setItem.bind(storage);
    let full = true;
    storage.setItem = (key, value) => {
      if (full) throw new DOMException("full", "QuotaExceededError");
      setItem(key, value);
    };
    const record = endedDocuments(storage);
    record.remember(ROOT, docs.slice(0, 1));
    expect(record.list(ROOT).map((doc) => doc.id)).toEqual(["beta"]);
    full = false;
    record.remember(ROOT, docs.slice(3));
    expect(endedDocuments(storage).list(ROOT).map((doc) => doc.id)).toEqual(["beta", "Notes/harbour.txt"]);
  });

  it("reads a damaged record as empty", () => {
    const storage = seeded();
    for (const raw of ["{", "{}", JSON.stringify([{ root: ROOT, kind: "chapter" }, 7, null])]) {
      storage.setItem(ENDED_KEY, raw);
      expect(endedDocuments(storage).list(ROOT)).toEqual([]);
    }
  });
});
