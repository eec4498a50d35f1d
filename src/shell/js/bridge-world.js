// The bridge, in an isolated script world of the top frame: the only code that
// can reach the shell's message handler. It carries the page interface's calls
// to the shell and the shell's answers and events back, as text on DOM events.
(() => {
  "use strict";
  const doc = document;
  const handler = window.webkit.messageHandlers.quenfall;
  const answer = (id, text) =>
    doc.dispatchEvent(new CustomEvent("quenfall:answer", { detail: id + " " + text }));

  // A request is a JSON header {id, name}, a line break, then the arguments' JSON
  // text as the page wrote it, so the arguments are never encoded twice.
  doc.addEventListener("quenfall:request", (e) => {
    if (typeof e.detail !== "string") return;
    const text = e.detail;
    const end = text.indexOf("\n");
    if (end < 0) return;
    let header;
    try {
      header = JSON.parse(text.slice(0, end));
    } catch {
      return;
    }
    const id = Number(header.id);
    handler.postMessage({ name: String(header.name), args: text.slice(end + 1) }).then(
      (reply) => answer(id, reply),
      (error) =>
        answer(id, JSON.stringify({ error: String((error && error.message) || error) })),
    );
  });

  // Every key and every press of a pointer button the page is given, told to the shell, which keeps them in the order they were made. Only the engine's own events
  // count; the page cannot make one up.
  const input = window.webkit.messageHandlers.quenfallInput;
  const seen = (kind) => (e) => {
    if (e.isTrusted) input.postMessage(kind);
  };
  addEventListener("keydown", seen("k"), true);
  // A press reaches the page as a pointerdown and then a mousedown, unless the page prevents the
  // pointerdown (a drag handle does), which leaves no mousedown to report. So a press is told
  // at its pointerdown, and its mousedown in the same task is not told again; a mousedown alone
  // is a further button pressed while another is held.
  let told = false;
  addEventListener(
    "pointerdown",
    (e) => {
      if (!e.isTrusted || e.pointerType !== "mouse") return;
      input.postMessage("b");
      told = true;
      setTimeout(() => {
        told = false;
      });
    },
    true,
  );
  addEventListener(
    "mousedown",
    (e) => {
      if (!e.isTrusted) return;
      if (told) told = false;
      else input.postMessage("b");
    },
    true,
  );

  // Called by the shell with the delivery as an argument.
  globalThis.__quenfallDeliver = (text) => {
    doc.dispatchEvent(new CustomEvent("quenfall:event", { detail: text }));
  };
})();
