// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { printDocument, type PrintSource } from "../../web/src/main/printDocument";

afterEach(() => document.body.replaceChildren());

describe("printDocument", () => {
  const setup = (source: PrintSource | null, print: () => void | Promise<unknown>) => {
    const button = document.body.appendChild(document.createElement("button"));
    const notice = vi.fn();
    document.title = "Quenfall";
    const getDocument = vi.fn(() => source);
    const printer = printDocument({ button, notice, ready: () => source !== null, getDocument, print });
    return { button, notice, printer, getDocument, article: () => document.getElementById("print-document")! };
  };

  it("prints an editor's HTML without tags or scripts and an empty title, then restores the page", () => {
    const seen: Array<[string, string]> = [];
    const { article, printer, button, getDocument } = setup(
      { title: "Chapter", html: '<p>Words<span data-writing-tag="x">\u2691</span> here</p><script>x()</script>' },
      () => {
        seen.push([document.title, article().innerHTML]);
        dispatchEvent(new Event("afterprint"));
      },
    );
    printer.update();
    expect(button.disabled).toBe(false);
    // The button follows every operation; the document is built only to print it.
    expect(getDocument).not.toHaveBeenCalled();
    button.click();
    expect(seen).toEqual([["", '<div class="tiptap"><p>Words here</p></div>']]);
    expect(document.title).toBe("Quenfall");
    expect(article().childElementCount).toBe(0);
  });

  it("keeps a plain text's line breaks as text and disables the button without a document", () => {
    let printed = "";
    const { article, printer } = setup({ title: "notes.txt", plain: "one\n<two>" }, () => {
      printed = article().firstElementChild!.className + "|" + article().textContent;
    });
    printer.print();
    expect(printed).toBe("tiptap print-plain|one\n<two>");
    document.body.replaceChildren();
    const none = setup(null, () => {
      throw new Error("not reached");
    });
    none.printer.update();
    expect(none.button.disabled).toBe(true);
  });

  it("reports a print dialog that cannot open and cleans up", () => {
    const { notice, printer, article } = setup({ title: "T", html: "<p>x</p>" }, () => {
      throw new Error("no printer");
    });
    printer.print();
    expect(notice).toHaveBeenCalledWith("Could not open printing: no printer", true);
    expect(document.title).toBe("Quenfall");
    expect(article().childElementCount).toBe(0);
  });

  it("keeps a printout made by the shell until it answers, whatever print events come meanwhile", async () => {
    let answer!: (value: unknown) => void;
    let fail!: (error: unknown) => void;
    const calls: string[] = [];
    const { article, printer, notice } = setup({ title: "T", html: "<p>Kept</p>" }, () => {
      calls.push("print");
      return new Promise((resolve, reject) => {
        answer = resolve;
        fail = reject;
      });
    });
    printer.print();
    dispatchEvent(new Event("beforeprint"));
    dispatchEvent(new Event("afterprint"));
    // A second request while the first runs starts nothing.
    printer.print();
    expect(calls).toEqual(["print"]);
    expect([document.title, article().textContent]).toEqual(["", "Kept"]);
    answer("/tmp/main-1.pdf");
    await Promise.resolve();
    await Promise.resolve();
    expect([document.title, article().childElementCount]).toEqual(["Quenfall", 0]);

    printer.print();
    fail("Printing failed: no file printer");
    await Promise.resolve();
    await Promise.resolve();
    expect(notice).toHaveBeenCalledWith("Could not open printing: Printing failed: no file printer", true);
    expect([document.title, article().childElementCount]).toEqual(["Quenfall", 0]);
    expect(calls).toEqual(["print", "print"]);
  });
});
