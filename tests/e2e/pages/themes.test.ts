// Themes and the style sheets as Chromium applies them.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { exposeBundle, openPage, servedPagesInChromium } from "./harness";

const PROPERTIES = [
  "--ui-bg", "--surface", "--sidebar", "--canvas", "--paper", "--text", "--editor-text", "--muted",
  "--subtle", "--border", "--accent", "--accent-text", "--selected", "--hover", "--input-bg",
  "--icon-bg", "--outline-border", "--focus", "--notice-bg", "--notice-border", "--notice-error-bg",
  "--notice-error-border", "--error", "--shadow", "--backdrop",
];

// Columns: sage, parchment, midnight, slate, contrast; rows in the order of PROPERTIES.
const TABLE = `
#f3f2ec #eee4d2 #14202b #242428 #ffffff
#f9faf6 #faf0de #192733 #29292e #ffffff
#edf0e7 #eee1ca #14202b #222227 #ffffff
#f0f0e9 #e9dcc6 #101b25 #1d1d22 #eeeeee
#fffefa #fff6e5 #202f3d #303036 #ffffff
#263b37 #473527 #e4edf2 #eeecf5 #000000
#343b33 #3d3026 #e5edf3 #f0edf6 #000000
#596956 #705940 #b0c2ce #c5c0d1 #222222
#65735f #796246 #a5bac7 #b8b2c7 #333333
#d5dace #d2bea0 #3b5262 #514d60 #000000
#365d51 #795234 #83c8b6 #c1b7f3 #000000
#ffffff #fff8ec #102823 #282139 #ffffff
#dce5d6 #e3cfad #294c4c #49405f #ffec85
#e8ede3 #ecdcbf #293d4b #3c3749 #e0e0e0
#eff1e9 #f0e2ca #223542 #35313f #ffffff
#f4f6ef #faf1df #263a47 #3b3547 #ffffff
#bac8b6 #bca17c #587787 #777087 #000000
#436b51 #795234 #91d8c5 #d3c7ff #0047aa
#e4eee0 #eee1bb #24443e #393e35 #ffffff
#9eaf96 #a28a51 #5c9b87 #809873 #000000
#fff0e6 #f9dfcf #4b302b #4b3038 #ffffff
#b88669 #b27250 #af7768 #b97589 #9c0000
#a34d30 #973d21 #ffba9e #ffbccd #9c0000
#253b2c0c #523b2012 #00000033 #00000033 #00000016
#1e352077 #38251488 #00000099 #00000099 #00000099
`;
const PALETTES = ["sage", "parchment", "midnight", "slate", "contrast"] as const;
const expected: Record<string, Record<string, string>> = Object.fromEntries(
  PALETTES.map((palette, column) => [
    palette,
    Object.fromEntries(
      TABLE.trim()
        .split("\n")
        .map((row, index) => [PROPERTIES[index]!, row.trim().split(/\s+/)[column]!]),
    ),
  ]),
);

const served = servedPagesInChromium();

/** The root's theme, once it is `settle` (media-query changes reach the page a frame later). */
const rootTheme = async (page: Page, settle?: string) => {
  if (settle) {
    await page
      .waitForFunction((t) => document.documentElement.dataset.theme === t, settle, { timeout: 3_000 })
      .catch(() => {});
  }
  return readRootTheme(page);
};

const readRootTheme = (page: Page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute("data-theme"),
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));

/**
 * Each palette property as the browser computes it next to the colour the palette should
 * have, both passed through the same colour parser so that spelling does not matter.
 */
function paletteAsComputed(page: Page, wanted: Record<string, string>) {
  return page.evaluate((wanted) => {
    const probe = document.createElement("div");
    document.body.append(probe);
    const colour = (value: string): string => {
      probe.style.backgroundColor = "";
      probe.style.backgroundColor = value;
      return getComputedStyle(probe).backgroundColor;
    };
    const pairs = Object.entries(wanted).map(([property, hex]) => ({
      property,
      actual: colour(`var(${property})`),
      wanted: colour(hex),
    }));
    probe.remove();
    return pairs;
  }, wanted);
}

describe("palettes", () => {
  it("each palette sets every property, and a root without a theme shows sage", async () => {
    const { context, page } = await openPage(served.browser, served.origin, "?references");
    const results: Record<string, unknown> = {};
    for (const palette of [...PALETTES, null]) {
      await page.evaluate((palette) => {
        if (palette) document.documentElement.setAttribute("data-theme", palette);
        else document.documentElement.removeAttribute("data-theme");
      }, palette);
      const pairs = await paletteAsComputed(page, expected[palette ?? "sage"]!);
      results[palette ?? "none"] = {
        mismatches: pairs.filter((p) => p.actual !== p.wanted),
        scheme: (await rootTheme(page)).scheme,
      };
    }
    await context.close();
    expect(results).toEqual({
      sage: { mismatches: [], scheme: "light" },
      parchment: { mismatches: [], scheme: "light" },
      midnight: { mismatches: [], scheme: "dark" },
      slate: { mismatches: [], scheme: "dark" },
      contrast: { mismatches: [], scheme: "light" },
      none: { mismatches: [], scheme: "light" },
    });
  });
});

describe("the stored theme", () => {
  it("shows sage for an id that is not one of the six", async () => {
    const { context, page } = await openPage(served.browser, served.origin, "", {
      storage: { "marbe-lune-theme": "bogus" },
    });
    const applied = await rootTheme(page);
    await context.close();
    expect(applied).toEqual({ theme: "sage", scheme: "light" });
  });

  it.each(["", "?references"])(
    "%j follows the desktop's dark preference while the theme follows the system",
    async (search) => {
      const { context, page } = await openPage(served.browser, served.origin, search, {
        storage: { "marbe-lune-theme": "system" },
        colorScheme: "dark",
      });
      const seen = [await rootTheme(page)];
      await page.emulateMedia({ colorScheme: "light" });
      seen.push(await rootTheme(page, "sage"));
      // A fixed theme ignores the preference from then on.
      await page.evaluate(() => localStorage.setItem("marbe-lune-theme", "parchment"));
      await page.emulateMedia({ colorScheme: "dark" });
      seen.push(await rootTheme(page, "parchment"));
      await context.close();
      expect(seen).toEqual([
        { theme: "midnight", scheme: "dark" },
        { theme: "sage", scheme: "light" },
        { theme: "parchment", scheme: "light" },
      ]);
    },
  );

  it("applies a theme through the themes module", async () => {
    const { context, page } = await openPage(served.browser, served.origin, "?references");
    await exposeBundle(page, "themes");
    const applied = await page.evaluate(() => (window as any).themes.applyTheme("slate", false));
    const seen = await rootTheme(page);
    await context.close();
    expect(applied).toBe("slate");
    expect(seen).toEqual({ theme: "slate", scheme: "dark" });
  });
});

describe("layout", () => {
  const measures = (page: Page) =>
    page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        nav: document.querySelector(".chapter-nav")!.getBoundingClientRect().width,
        paperPadding: style(".paper").paddingLeft,
        toolbarPadding: style(".toolbar").paddingLeft,
        modeLabel: style("#mode-label").display !== "none",
        saveState: style("#save-state").display !== "none",
        topbarGap: style(".topbar").columnGap,
        brand: style(".brand").minWidth,
        topbar: document.querySelector(".topbar")!.getBoundingClientRect().height,
      };
    });

  it("switches to the narrow layout at 1150 px and not at 1151 px", async () => {
    const { context, page } = await openPage(served.browser, served.origin, "", { viewport: { width: 1151, height: 800 } });
    await page.locator(".chapter-item").waitFor();
    const wide = await measures(page);
    await page.setViewportSize({ width: 1150, height: 800 });
    const narrow = await measures(page);
    await context.close();
    expect(wide).toEqual({
      nav: 205, paperPadding: "48px", toolbarPadding: "24px", modeLabel: true,
      saveState: true, topbarGap: "24px", brand: "220px", topbar: 76,
    });
    expect(narrow).toEqual({
      nav: 155, paperPadding: "28px", toolbarPadding: "8px", modeLabel: false,
      saveState: false, topbarGap: "15px", brand: "160px", topbar: 76,
    });
  });

  it("gives a detached editor window its compact frame", async () => {
    const { context, page } = await openPage(served.browser, served.origin, "?editorWindow=editor-1");
    const frame = await page.evaluate(() => ({
      topbar: document.querySelector(".topbar")!.getBoundingClientRect().height,
      nav: getComputedStyle(document.querySelector(".chapter-nav")!).display,
      panel: getComputedStyle(document.getElementById("reference-panel")!).display,
      tagline: getComputedStyle(document.querySelector(".tagline")!).display,
    }));
    await context.close();
    expect(frame).toEqual({ topbar: 48, nav: "none", panel: "none", tagline: "none" });
  });

  it.each(["midnight", "slate"])("prints the active document black on white from %s", async (theme) => {
    const { context, page } = await openPage(served.browser, served.origin, "", { storage: { "marbe-lune-theme": theme } });
    await page.evaluate(() => {
      const article = document.createElement("article");
      article.id = "print-document";
      article.innerHTML = '<div class="tiptap"><p>Printed words</p></div>';
      document.body.append(article);
    });
    const onScreen = await page.evaluate(() => getComputedStyle(document.getElementById("print-document")!).display);
    await page.emulateMedia({ media: "print" });
    const printed = await page.evaluate(() => ({
      app: getComputedStyle(document.getElementById("app")!).display,
      text: getComputedStyle(document.querySelector("#print-document p")!).color,
      background: getComputedStyle(document.body).backgroundColor,
    }));
    await context.close();
    expect(onScreen).toBe("none");
    expect(printed).toEqual({ app: "none", text: "rgb(0, 0, 0)", background: "rgb(255, 255, 255)" });
  });
});
