// The bridge, in an isolated script world of the top frame: the only code that
// can reach the shell's message handler. It carries the page interface's calls
// to the shell and the shell's answers and events back, as text on DOM events.
(() => {
  "use strict";
  const doc = document;
  const handler = window.webkit.messageHandlers.quenfall;
  const answer = (id, text) =>
    doc.dispatchEvent(new CustomEvent("quenfall:answer", { detail: id + " " + text }));

  doc.addEventListener("quenfall:request", (e) => {
    if (typeof e.detail !== "string") return;
    let request;
    try {
      request = JSON.parse(e.detail);
    } catch {
      return;
    }
    const id = Number(request.id);
    handler.postMessage({ name: String(request.name), args: String(request.args) }).then(
      (text) => answer(id, text),
      (error) =>
        answer(id, JSON.stringify({ error: String((error && error.message) || error) })),
    );
  });

  // Called by the shell with the delivery as an argument.
  globalThis.__quenfallDeliver = (text) => {
    doc.dispatchEvent(new CustomEvent("quenfall:event", { detail: text }));
  };
})();
