// The notice line over modal dialogs in Chromium, which has the top layer that the unit
// tests' DOM lacks: a notice shown while a modal dialog is open goes into the dialog on top,
// and back to its own place when that dialog closes or the notice is hidden.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchChromium, pageWithModules } from "./harness";

let browser: Browser;
let page: Page;

// Dialogs are open in the order "inner", then "outer" where a test needs both: the one on top
// comes first in the page.
const BODY = `<main><div id="notice" class="notice" hidden></div><p id="after">Page</p></main>
  <dialog id="outer"><button>Outer</button></dialog>
  <dialog id="inner"><button>Inner</button></dialog>`;

beforeAll(async () => {
  browser = await launchChromium();
  page = await pageWithModules(
    browser,
    [`import { noticeWidget } from "./src/notices";`, `Object.assign(window as any, { noticeWidget });`],
    BODY,
  );
});

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  await page.evaluate((body) => {
    document.body.innerHTML = body;
    (window as any).widget = (window as any).noticeWidget(document.getElementById("notice"));
  }, BODY);
});

/** Where the notice is: the dialog holding it (null: its own place before "after") and whether it shows. */
function where(): Promise<{ dialog: string | null; home: boolean; shown: boolean }> {
  return page.evaluate(() => {
    const notice = document.getElementById("notice")!;
    return {
      dialog: notice.closest("dialog")?.id ?? null,
      home: notice.parentElement?.tagName === "MAIN" && notice.nextElementSibling?.id === "after",
      shown: !notice.hidden,
    };
  });
}

// Closes a dialog and answers once its close event, which comes in a task of its own, has
// reached every listener added before this one (the notice's among them).
const closeDialog = (id: string): Promise<unknown> =>
  page.evaluate(
    (id) =>
      new Promise((resolve) => {
        const dialog = document.getElementById(id) as HTMLDialogElement;
        dialog.addEventListener("close", () => resolve(null), { once: true });
        dialog.close();
      }),
    id,
  );

describe("a notice and modal dialogs", () => {
  it("stays in its place beside a dialog opened without the top layer or one kept hidden", async () => {
    await page.evaluate(() => {
      (document.getElementById("outer") as HTMLDialogElement).show();
      const inner = document.getElementById("inner") as HTMLDialogElement;
      inner.style.visibility = "hidden";
      inner.showModal();
      (window as any).widget.show("Saved", true);
    });
    expect(await where()).toEqual({ dialog: null, home: true, shown: true });
  });

  it("shown in an open dialog it sits in it, and comes back still shown when the dialog closes", async () => {
    await page.evaluate(() => {
      (document.getElementById("outer") as HTMLDialogElement).showModal();
      (window as any).widget.show("Checkpoint saved.");
    });
    expect(await where()).toEqual({ dialog: "outer", home: false, shown: true });
    await closeDialog("outer");
    expect(await where()).toEqual({ dialog: null, home: true, shown: true });
  });

  it("goes into the dialog on top, then to the one below when that closes", async () => {
    await page.evaluate(() => {
      (document.getElementById("inner") as HTMLDialogElement).showModal();
      (document.getElementById("outer") as HTMLDialogElement).showModal();
      (window as any).widget.show("Failed", true);
    });
    // The dialog opened last is on top although it comes first in the page.
    expect(await where()).toEqual({ dialog: "outer", home: false, shown: true });
    await closeDialog("outer");
    expect(await where()).toEqual({ dialog: "inner", home: false, shown: true });
    await closeDialog("inner");
    expect(await where()).toEqual({ dialog: null, home: true, shown: true });
  });

  it("goes back at once when dismissed or emptied while the dialog stays open", async () => {
    for (const hide of ["dismiss", "empty"]) {
      await page.evaluate((hide) => {
        const w = window as any;
        (document.getElementById("outer") as HTMLDialogElement).showModal();
        w.widget.show(`Failed ${hide}`, true);
        if (hide === "dismiss") w.widget.dismiss();
        else w.widget.show("");
      }, hide);
      expect(await where()).toEqual({ dialog: null, home: true, shown: false });
      await page.evaluate(() => (document.getElementById("outer") as HTMLDialogElement).close());
    }
  });

  it("a notice already shown goes above a dialog opened since when it is shown again", async () => {
    await page.evaluate(() => {
      const w = window as any;
      w.widget.show("Failed", true);
      (document.getElementById("outer") as HTMLDialogElement).showModal();
      w.widget.show("Failed", true);
    });
    expect(await where()).toEqual({ dialog: "outer", home: false, shown: true });
  });

  it("comes back to its place at the next notice when the dialog holding it was taken out of the page", async () => {
    await page.evaluate(() => {
      const w = window as any;
      (document.getElementById("outer") as HTMLDialogElement).showModal();
      w.widget.show("Failed", true);
      document.getElementById("outer")!.remove();
      w.widget.show("Saved");
    });
    expect(await where()).toEqual({ dialog: null, home: true, shown: true });
  });
});
