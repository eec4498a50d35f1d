// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateDownloadEvent, UpdateHandle } from "../../web/src/shell-interface";
import { packageInfo, progressText, updatePanel } from "../../web/src/main/updates";
import { ASSISTANT_RUNNING, OPERATION_RUNNING, safeInstaller, type SafeInstallDeps } from "../../web/src/main/updatesInstall";

function page(): void {
  document.body.innerHTML = `<div id="app"><main></main><section class="chat-bar"></section></div>
    <dialog id="settings-dialog"><p>Settings</p><button id="settings-done">Done</button></dialog>`;
}

const text = (id: string): string => document.getElementById(id)!.textContent ?? "";
const button = (id: string): HTMLButtonElement => document.getElementById(id) as HTMLButtonElement;
const banner = (): HTMLElement => document.querySelector<HTMLElement>(".update-banner")!;

interface FakeRelease {
  handle: UpdateHandle;
  /** The status line after each progress event. */
  shown: string[];
  installs: number;
  closes: number;
}

function release(version: string, opts: { body?: string; events?: UpdateDownloadEvent[]; download?: () => Promise<void>; install?: () => Promise<void> } = {}): FakeRelease {
  const fake: FakeRelease = {
    installs: 0,
    closes: 0,
    shown: [],
    handle: {
      version,
      body: opts.body,
      async download(onProgress) {
        for (const event of opts.events ?? [{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }]) {
          onProgress?.(event);
          fake.shown.push(text("update-status"));
        }
        if (opts.download) await opts.download();
      },
      async install() {
        fake.installs += 1;
        if (opts.install) await opts.install();
      },
      async close() {
        fake.closes += 1;
      },
    },
  };
  return fake;
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe("update panel", () => {
  beforeEach(page);

  it("carries the version of the page build's package", () => {
    const manifest = JSON.parse(readFileSync(resolve(__dirname, "../../web/package.json"), "utf8")) as { name: string; version: string };
    expect(packageInfo).toEqual({ name: manifest.name, version: manifest.version });
  });

  it("builds the section before Done and the banner before the chat bar", () => {
    updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, autoStart: false, checkForUpdate: async () => null });
    const section = document.querySelector(".update-settings")!;
    expect(section.nextElementSibling?.id).toBe("settings-done");
    expect(section.querySelector("h3")?.textContent).toBe("Updates");
    expect(text("update-version")).toBe("Quenfall 0.1.108");
    expect(text("update-status")).toBe("Automatic checks and downloads are enabled.");
    expect(banner().nextElementSibling?.classList.contains("chat-bar")).toBe(true);
    expect(banner().hidden).toBe(true);
    expect(button("update-install").hidden).toBe(true);
    expect(document.getElementById("update-notes")!.hidden).toBe(true);
  });

  describe("schedule", () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "performance", "Date"] });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it("stays inactive when not enabled: nothing scheduled, button disabled, clicks do nothing", async () => {
      const check = vi.fn(async () => null);
      updatePanel({ enabled: false, version: "0.1.108", installSafely: async () => {}, checkForUpdate: check });
      expect(text("update-status")).toBe("Automatic updates are available in installed release builds.");
      expect(button("update-check").disabled).toBe(true);
      window.dispatchEvent(new Event("online"));
      await vi.advanceTimersByTimeAsync(3 * 14_400_000);
      expect(check).not.toHaveBeenCalled();
    });

    it("checks 3 s after the page started, then every four hours from set-up, and on coming online", async () => {
      const check = vi.fn(async () => null);
      // The panel is made 2 s after the page started (a project was opening).
      await vi.advanceTimersByTimeAsync(2_000);
      updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, checkForUpdate: check });
      await vi.advanceTimersByTimeAsync(999);
      expect(check).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(check).toHaveBeenCalledTimes(1);
      expect(check).toHaveBeenCalledWith({ timeout: 20000, headers: { "Cache-Control": "no-cache" } });
      expect(text("update-status")).toBe("You have the latest version of Quenfall.");
      expect(button("update-check").disabled).toBe(false);

      await vi.advanceTimersByTimeAsync(14_400_000 - 1_000 - 1);
      expect(check).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(check).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(14_400_000);
      expect(check).toHaveBeenCalledTimes(3);

      window.dispatchEvent(new Event("online"));
      await vi.advanceTimersByTimeAsync(0);
      expect(check).toHaveBeenCalledTimes(4);
    });

    it("checks at once when the panel is made more than 3 s after the page started", async () => {
      const check = vi.fn(async () => null);
      await vi.advanceTimersByTimeAsync(9_000);
      updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, checkForUpdate: check });
      await vi.advanceTimersByTimeAsync(0);
      expect(check).toHaveBeenCalledTimes(1);
    });
  });

  it("shows progress, then the notes as text, and never overlaps checks", async () => {
    let finish!: () => void;
    const found = release("0.1.109", {
      body: "<img src=x onerror=alert(1)>\nline two" + "x".repeat(13_000),
      events: [
        { event: "Started", data: { contentLength: 300 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Progress", data: { chunkLength: 250 } },
        { event: "Finished" },
      ],
      download: () => new Promise<void>((resolve) => (finish = resolve)),
    });
    const check = vi.fn(async () => found.handle);
    const panel = updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, checkForUpdate: check, autoStart: false });
    void panel.check();
    expect(text("update-status")).toBe("Checking for updates…");
    await flush();
    expect(found.shown).toEqual(["Downloading Quenfall 0.1.109… 0%", "Downloading Quenfall 0.1.109… 33%", "Downloading Quenfall 0.1.109… 100%", "Downloading Quenfall 0.1.109… 100%"]);
    expect(text("update-summary")).toBe("Downloading Quenfall 0.1.109… 100%");
    expect(banner().hidden).toBe(false);
    await panel.check();
    expect(check).toHaveBeenCalledTimes(1);
    finish();
    await flush();
    expect(text("update-status")).toBe("Quenfall 0.1.109 is downloaded and ready.");
    expect(text("update-summary")).toBe("Quenfall 0.1.109 is downloaded and ready.");
    const notes = document.getElementById("update-notes")!;
    expect(notes.hidden).toBe(false);
    const paragraph = notes.querySelector("p")!;
    expect(paragraph.children.length).toBe(0);
    expect(paragraph.textContent).toHaveLength(12_000);
    expect(paragraph.textContent?.startsWith("<img src=x onerror=alert(1)>\nline two")).toBe(true);
    expect(button("update-install").hidden).toBe(false);
    expect(button("update-check").disabled).toBe(true);
    await panel.check();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("reports check and download failures with the updater's text", async () => {
    const failing = updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, autoStart: false, checkForUpdate: () => Promise.reject("The update server did not answer in time.") });
    await failing.check();
    expect(text("update-status")).toBe("Unable to check for updates. The update server did not answer in time.");

    page();
    const found = release("0.1.109", { download: () => Promise.reject("The update's signature does not match the package.") });
    const panel = updatePanel({ enabled: true, version: "0.1.108", installSafely: async () => {}, autoStart: false, checkForUpdate: async () => found.handle });
    await panel.check();
    await flush();
    expect(text("update-status")).toBe("Unable to download updates. The update's signature does not match the package.");
    expect(banner().hidden).toBe(true);
    expect(found.closes).toBe(1);
    expect(button("update-check").disabled).toBe(false);
  });

  it("keeps the release when installing is refused, and drops it when the installer fails", async () => {
    const found = release("0.1.109", { install: () => Promise.reject("Unable to install the update: the package holds a link, x.") });
    let refuse = true;
    const installSafely = async (install: () => Promise<void>): Promise<void> => {
      if (refuse) throw new Error(OPERATION_RUNNING);
      await install();
    };
    const panel = updatePanel({ enabled: true, version: "0.1.108", installSafely, autoStart: false, checkForUpdate: async () => found.handle });
    await panel.check();
    button("update-install").click();
    await flush();
    expect(text("update-status")).toBe(`Update postponed: Error: ${OPERATION_RUNNING}`);
    expect(text("update-summary")).toBe(`Update postponed: Error: ${OPERATION_RUNNING}`);
    expect(button("update-install").hidden).toBe(false);
    expect(button("update-install").disabled).toBe(false);
    expect(found.installs).toBe(0);

    refuse = false;
    button("update-install").click();
    await flush();
    expect(found.installs).toBe(1);
    expect(text("update-status")).toBe("Update postponed: Unable to install the update: the package holds a link, x.");
    expect(banner().hidden).toBe(true);
    expect(button("update-install").hidden).toBe(true);
    expect(found.closes).toBe(1);
    expect(button("update-check").disabled).toBe(false);
  });

  it.each([
    [1_572_864, 0, "1.5 MB"],
    [0, 0, "0.0 MB"],
    [999, 1000, "99%"],
    [5000, 1000, "100%"],
  ])("shows %i of %i bytes as %s", (received, total, shown) => {
    expect(progressText(received, total)).toBe(shown);
  });
});

describe("safe install", () => {
  function deps(overrides: Partial<SafeInstallDeps> = {}) {
    const steps: string[] = [];
    const assistant = { busy: false, isBusy: () => assistant.busy, setLocked: (locked: boolean) => steps.push(`locked ${locked}`), disconnect: () => steps.push("disconnect") };
    let busy = false;
    const base: SafeInstallDeps = {
      isBusy: () => busy,
      runDocumentOperation: async (operation) => {
        if (busy) return undefined;
        busy = true;
        try {
          return await operation();
        } finally {
          busy = false;
        }
      },
      saveOpenChapter: async () => void steps.push("save chapter"),
      lockAll: async (locked) => void steps.push(`windows locked ${locked}`),
      call: async (command) => void steps.push(command),
      assistant: () => assistant,
      inDesktop: true,
      ...overrides,
    };
    return { base, steps, assistant };
  }

  it("saves everything, locks every window, ends the assistant's connection, then installs", async () => {
    const { base, steps } = deps();
    await safeInstaller(base)(async () => void steps.push("install"));
    // The windows stay locked: the install ends the program.
    expect(steps).toEqual(["locked true", "save chapter", "windows locked true", "prepare_update", "disconnect", "install", "locked false"]);
  });

  it("refuses while a document operation or an assistant reply runs", async () => {
    const running = deps({ isBusy: () => true });
    await expect(safeInstaller(running.base)(async () => {})).rejects.toThrow(OPERATION_RUNNING);
    const replying = deps();
    replying.assistant.busy = true;
    await expect(safeInstaller(replying.base)(async () => {})).rejects.toThrow(ASSISTANT_RUNNING);
    expect(running.steps).toEqual([]);
    expect(replying.steps).toEqual([]);
    const raced = deps({ runDocumentOperation: async () => undefined });
    await expect(safeInstaller(raced.base)(async () => {})).rejects.toThrow(OPERATION_RUNNING);
  });

  it("stops at the first failing step and keeps the assistant connected", async () => {
    const { base, steps } = deps({
      saveOpenChapter: () => Promise.reject(new Error("Resolve the external file change before saving. Your current draft is preserved.")),
    });
    const install = vi.fn(async () => {});
    await expect(safeInstaller(base)(install)).rejects.toThrow("Resolve the external file change");
    expect(install).not.toHaveBeenCalled();
    expect(steps).toEqual(["locked true", "locked false"]);

    const refused = deps({ call: (command) => (command === "prepare_update" ? Promise.reject("Install updates from the main editor window.") : Promise.resolve()) });
    await expect(safeInstaller(refused.base)(install)).rejects.toBe("Install updates from the main editor window.");
    expect(refused.steps).toEqual(["locked true", "save chapter", "windows locked true", "windows locked false", "locked false"]);

    // A window that failed to lock: those that did are unlocked again.
    const unlocked = deps({
      lockAll: async (locked) => {
        unlocked.steps.push(`windows locked ${locked}`);
        if (locked) throw new Error("The other editor window did not finish saving in time.");
      },
    });
    await expect(safeInstaller(unlocked.base)(install)).rejects.toThrow("did not finish saving in time");
    expect(unlocked.steps).toEqual(["locked true", "save chapter", "windows locked true", "windows locked false", "locked false"]);
    expect(install).not.toHaveBeenCalled();
  });

  it("brings the main window forward when the installer fails", async () => {
    const { base, steps } = deps();
    await expect(safeInstaller(base)(() => Promise.reject("boom"))).rejects.toBe("boom");
    expect(steps.slice(-3)).toEqual(["focus_editor", "windows locked false", "locked false"]);
  });
});
