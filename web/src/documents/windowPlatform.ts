// What the window coordinator needs of the place the page runs in: sending and receiving
// "document-window-message" payloads, opening an editor window, showing or closing its
// own window, and where its client area lies on the screen.
//
// Use: `pagePlatform()` picks the desktop program's platform (the shell's events and
// window commands) or the browser preview's (a broadcast channel and popups). Tests build
// `desktopPlatform` over a fake bridge, or `browserPlatform` over a fake page.
import * as bridge from "../bridge";
import { pageReloaded } from "../routes";
import { windowLabelOf, type DocumentWindowMessage, type ScreenPoint } from "./documentRef";

/** The event that carries the windows' messages in the desktop program. */
export const MESSAGE_EVENT = "document-window-message";
/** The core's event to main when an editor window has been destroyed. */
export const WINDOW_CLOSED_EVENT = "document-window-closed";
/** The broadcast channel of the browser preview. */
export const BROADCAST_CHANNEL = "quenfall-document-windows";

/** A rectangle in page pixels. */
export interface PageBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the page's client area starts on the screen, and how many screen pixels a page pixel is. */
export interface ClientOrigin {
  x: number;
  y: number;
  scale: number;
}

/** The coordinator's view of its window and of the way to the others. */
export interface WindowPlatform {
  readonly ownLabel: string;
  /** True in the desktop program, false in the browser preview. */
  readonly desktop: boolean;
  /** True when the shell loaded this page again after its process ended by itself. */
  readonly reloaded?: boolean;
  /** Starts passing every received payload to `handler`; settles once listening. */
  listenMessages(handler: (payload: unknown) => void): Promise<void>;
  /** In the desktop program, reports the labels of destroyed editor windows. */
  listenClosedWindows(handler: (label: string) => void): Promise<void>;
  /** Sends a message to another window. */
  post(message: DocumentWindowMessage): Promise<void>;
  /** Opens a new editor window with this label. */
  openEditorWindow(label: string): Promise<void>;
  /** Closes every editor window (desktop program; the preview has no way to). */
  closeEditorWindows(): Promise<void>;
  /** The labels of the open editor windows (desktop program; the preview knows none). */
  editorWindows(): Promise<string[]>;
  /** Brings this window to the front with the keyboard focus. */
  showSelf(): Promise<void>;
  /** Closes this window without asking its page. */
  closeSelf(): Promise<void>;
  /** The client area's origin and scale, or null where the display server tells none. */
  clientOrigin(): Promise<ClientOrigin | null>;
  /** The pointer's screen position at a drop: the shell's when it knows it, else `point`. */
  dropPoint(point: ScreenPoint): Promise<ScreenPoint>;
  /** The tab strip's rectangle in page pixels, or null when the page has none. */
  tabStripBox(): PageBox | null;
}

/** The parts of the command bridge the desktop platform uses. */
export interface PlatformBridge {
  listen: typeof bridge.listen;
  emitTo: typeof bridge.emitTo;
  invokeCommand: typeof bridge.invokeCommand;
  currentWindow: typeof bridge.currentWindow;
}

/** The strip of document tabs in `page`, measured. */
export function tabStripBoxIn(page: Document): PageBox | null {
  const strip = page.querySelector(".document-tabs");
  if (!strip) return null;
  const box = strip.getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
}

/** The platform of a page inside the desktop program. */
export function desktopPlatform(
  shell: PlatformBridge,
  ownLabel: string,
  tabStripBox: () => PageBox | null = () => tabStripBoxIn(document),
): WindowPlatform {
  const own = (): NonNullable<ReturnType<typeof shell.currentWindow>> => {
    const current = shell.currentWindow();
    if (!current) throw new Error("This page does not run in an application window.");
    return current;
  };
  return {
    ownLabel,
    desktop: true,
    async listenMessages(handler) {
      await shell.listen(MESSAGE_EVENT, (event) => handler(event.payload));
    },
    async listenClosedWindows(handler) {
      await shell.listen<unknown>(WINDOW_CLOSED_EVENT, (event) => {
        if (typeof event.payload === "string") handler(event.payload);
      });
    },
    post: (message) => shell.emitTo(message.target, MESSAGE_EVENT, message),
    async openEditorWindow(label) {
      await shell.invokeCommand("open_document_window", { label });
    },
    async closeEditorWindows() {
      await shell.invokeCommand("close_document_windows");
    },
    editorWindows: () => shell.invokeCommand<string[]>("document_windows"),
    async showSelf() {
      await own().show();
      await own().setFocus();
    },
    closeSelf: () => own().destroy(),
    async clientOrigin() {
      // The shell refuses both where the display server keeps window positions to itself.
      try {
        const [origin, scale] = await Promise.all([own().innerPosition(), own().scaleFactor()]);
        return { x: origin.x, y: origin.y, scale };
      } catch {
        return null;
      }
    },
    async dropPoint(point) {
      try {
        return await shell.invokeCommand<ScreenPoint>("document_cursor_position");
      } catch {
        return point;
      }
    },
    tabStripBox,
  };
}

/** A broadcast channel as the browser preview uses it. */
export interface MessageChannelLike {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
}

/** The parts of the browser window the preview platform uses. */
export interface PreviewPage {
  open(url: string, target: string, features: string): unknown;
  close(): void;
  focus(): void;
  readonly screenX: number;
  readonly screenY: number;
  readonly outerWidth: number;
  readonly outerHeight: number;
  readonly innerWidth: number;
  readonly innerHeight: number;
}

/** The platform of a page in an ordinary browser (the browser preview). */
export function browserPlatform(
  page: PreviewPage,
  ownLabel: string,
  channel: MessageChannelLike,
  tabStripBox: () => PageBox | null = () => tabStripBoxIn(document),
): WindowPlatform {
  return {
    ownLabel,
    desktop: false,
    async listenMessages(handler) {
      channel.addEventListener("message", (event) => handler(event.data));
    },
    // The browser tells nobody when a popup goes; its page reports it on page hide.
    listenClosedWindows: async () => {},
    async post(message) {
      channel.postMessage(message);
    },
    async openEditorWindow(label) {
      const address = `/?editorWindow=${encodeURIComponent(label)}`;
      const opened = page.open(address, label, "popup,width=1100,height=850");
      if (!opened) throw new Error("Allow popups to open an editor window.");
    },
    closeEditorWindows: async () => {},
    editorWindows: async () => [],
    async showSelf() {
      page.focus();
    },
    async closeSelf() {
      page.close();
    },
    async clientOrigin() {
      const border = (page.outerWidth - page.innerWidth) / 2;
      return {
        x: page.screenX + border,
        y: page.screenY + page.outerHeight - page.innerHeight - border,
        scale: 1,
      };
    },
    dropPoint: async (point) => point,
    tabStripBox,
  };
}

/** The platform of this page: the desktop program's, or the browser preview's. */
export function pagePlatform(): WindowPlatform {
  const ownLabel = windowLabelOf(location.search);
  if (bridge.isDesktop) {
    return { ...desktopPlatform(bridge, ownLabel), reloaded: pageReloaded() };
  }
  return browserPlatform(window, ownLabel, new BroadcastChannel(BROADCAST_CHANNEL));
}
