// The shell's page interface, `window.__QUENFALL__`, injected at document start
// into the top frame. It talks to the bridge script of an isolated world through
// DOM events carrying text; only that world can reach the native message handler.
// The shell appends the call with this window's label.
(function (label) {
  "use strict";
  const doc = document;
  const REQUEST = "quenfall:request";
  const ANSWER = "quenfall:answer";
  const EVENT = "quenfall:event";
  const CLOSE_REQUESTED = "quenfall://close-requested";

  const calls = new Map();
  let lastCall = 0;
  const handlers = new Map();
  let lastListener = 0;

  // A byte answer arrives as Base64 and is handed to the page as a Uint8Array.
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };

  const message = (error) =>
    typeof error === "string" ? error : String((error && error.message) || error);

  // A large answer waits in the shell under a one-time address; taken before any
  // page script could replace `fetch`.
  const pageFetch = window.fetch.bind(window);
  const ANSWER_ADDRESS = "app://localhost/.answer/";
  const UNAVAILABLE = "The command's answer is no longer available.";
  const fetchAnswer = async (token, bytes) => {
    let response;
    try {
      response = await pageFetch(ANSWER_ADDRESS + token, { cache: "no-store" });
    } catch {
      throw UNAVAILABLE;
    }
    if (!response.ok) throw UNAVAILABLE;
    if (bytes) return new Uint8Array(await response.arrayBuffer());
    return (await response.json()).ok;
  };

  doc.addEventListener(ANSWER, (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    const space = text.indexOf(" ");
    const id = Number(text.slice(0, space));
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    const kind = text.charCodeAt(space + 1);
    // "J" (a JSON answer) and "F" (a file's bytes) and a token: fetched once.
    if (kind === 74 || kind === 70) {
      fetchAnswer(text.slice(space + 2), kind === 70).then(call.resolve, (error) =>
        call.reject(message(error)),
      );
      return;
    }
    // Bytes come as "B" and their Base64 (never JSON, which starts with "{").
    if (kind === 66) {
      try {
        call.resolve(fromBase64(text.slice(space + 2)));
      } catch (error) {
        call.reject(message(error));
      }
      return;
    }
    let reply;
    try {
      reply = JSON.parse(text.slice(space + 1));
    } catch (error) {
      call.reject(message(error));
      return;
    }
    if (Object.prototype.hasOwnProperty.call(reply, "error")) call.reject(reply.error);
    else call.resolve(reply.ok);
  });

  doc.addEventListener(EVENT, (e) => {
    if (typeof e.detail !== "string") return;
    let delivery;
    try {
      delivery = JSON.parse(e.detail);
    } catch {
      return;
    }
    for (const id of delivery.ids) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try {
        handler({ event: delivery.event, payload: delivery.payload });
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== "string") {
        reject("The command name must be a string.");
        return;
      }
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(message(error));
        return;
      }
      const id = ++lastCall;
      calls.set(id, { resolve, reject });
      // The arguments' text follows the header unencoded: a chapter crosses once.
      doc.dispatchEvent(
        new CustomEvent(REQUEST, { detail: JSON.stringify({ id, name: command }) + "\n" + text }),
      );
    });
  }

  function unlisten(event, id) {
    if (!handlers.delete(id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  }

  // The handler is known before the shell registers it, so no event is missed.
  function register(event, handler, options) {
    const id = ++lastListener;
    handlers.set(id, handler);
    const target = options && typeof options.target === "string" ? options.target : null;
    return invoke("plugin:event|listen", { event, handler: id, target }).then(
      () => id,
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  }

  function listen(event, handler, options) {
    return register(event, handler, options).then((id) => () => unlisten(event, id));
  }

  function once(event, handler, options) {
    let id = null;
    let fired = false;
    return register(
      event,
      (e) => {
        if (fired) return;
        fired = true;
        if (id !== null) unlisten(event, id);
        handler(e);
      },
      options,
    ).then((registered) => {
      id = registered;
      if (fired) unlisten(event, id);
      return () => unlisten(event, registered);
    });
  }

  const nothing = () => undefined;
  const windowCommand = (command) => invoke("plugin:window|" + command, { label });

  const currentWindow = Object.freeze({
    label,
    show: () => windowCommand("show").then(nothing),
    setFocus: () => windowCommand("set_focus").then(nothing),
    destroy: () => windowCommand("destroy").then(nothing),
    innerPosition: () => windowCommand("inner_position"),
    scaleFactor: () => windowCommand("scale_factor"),
    onCloseRequested(handler) {
      return listen(
        CLOSE_REQUESTED,
        async () => {
          let prevented = false;
          const event = Object.freeze({
            preventDefault() {
              prevented = true;
            },
          });
          try {
            await handler(event);
          } catch (error) {
            // A failed handler keeps the window open rather than lose its work.
            console.error(error);
            return;
          }
          if (!prevented) await currentWindow.destroy();
        },
        { target: label },
      );
    },
  });

  // The release a check found. The shell keeps the one release of the last check,
  // so releasing the handle has nothing to free: the next check replaces it.
  const UPDATE_DOWNLOAD = "quenfall://update-download";
  const updateHandle = (found) =>
    Object.freeze({
      version: found.version,
      currentVersion: found.currentVersion,
      date: found.date ?? undefined,
      body: found.body ?? undefined,
      rawJson: found.rawJson,
      download: async (onProgress, options) => {
        const report = (e) => {
          if (typeof onProgress === "function") onProgress(e.payload);
        };
        const stop = await listen(UPDATE_DOWNLOAD, report, { target: label });
        try {
          await invoke("plugin:updater|download", { timeout: options && options.timeout });
        } finally {
          stop();
        }
      },
      install: (options) =>
        invoke("plugin:updater|install", {
          restartAfterInstall: !options || options.restartAfterInstall !== false,
        }).then(nothing),
      close: () => Promise.resolve(),
    });
  const updater = Object.freeze({
    check: (options) =>
      invoke("plugin:updater|check", {
        timeout: options && options.timeout,
        headers: (options && options.headers) || {},
      }).then((found) => (found ? updateHandle(found) : null)),
  });

  const shell = Object.freeze({
    invoke,
    listen,
    once,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }).then(nothing),
    emitTo: (target, event, payload) =>
      invoke("plugin:event|emit_to", { target, event, payload }).then(nothing),
    currentWindow,
    updater,
  });

  // The opener's link handling: a primary click without Meta or Alt on a link
  // that asks for a new window (target "_blank", or Ctrl or Shift held) to a web,
  // mail or telephone address is taken from the page and handed to the opener,
  // which the window's grants may refuse. Every other click is the page's own.
  const OPENABLE = ["http:", "https:", "mailto:", "tel:"];
  doc.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link =
      e.target instanceof Element ? e.target.closest("a[href], area[href]") : null;
    if (!link) return;
    if (link.getAttribute("target") !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute("href"), doc.baseURI);
    } catch {
      return;
    }
    if (!OPENABLE.includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });

  Object.defineProperty(window, "__QUENFALL__", {
    value: shell,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})
