// Puts a document tab strip at the top of the page, recording its callbacks in
// window.__tabCalls, for end-to-end checks of dragging tabs in the real program.
import { chapterRef, referenceRef } from "../../web/src/documents/documentRef";
import { createDocumentTabs } from "../../web/src/documents/documentTabs";

const calls: unknown[] = [];
(window as unknown as { __tabCalls: unknown[] }).__tabCalls = calls;

const host = document.createElement("section");
host.className = "writing";
host.style.cssText = "position:fixed;left:0;top:0;width:600px;height:60px;z-index:5000;background:white";
document.body.append(host);
const tabs = createDocumentTabs({
  host,
  onSelect: (doc) => void calls.push(["select", doc.id]),
  onClose: (doc) => void calls.push(["close", doc.id]),
  onDrop: (doc, point) => void calls.push(["drop", doc.id, point]),
  notice: (text) => void calls.push(["notice", text]),
});
(host.firstElementChild as HTMLElement).style.cssText = "display:flex;height:40px";
for (const doc of [chapterRef({ id: "c1", title: "Arrival" }), chapterRef({ id: "c2", title: "Storm" }), referenceRef("Notes/a.md")]) {
  tabs.open(doc);
}
(window as unknown as { __tabOrder: () => string[] }).__tabOrder = () => tabs.list().map((doc) => doc.id);
for (const tab of host.querySelectorAll<HTMLElement>(".document-tab")) tab.style.cssText = "width:150px";
