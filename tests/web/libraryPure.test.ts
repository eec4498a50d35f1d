// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { toBytes } from "../../web/src/bridge";
import { decodeText } from "../../web/src/library/decodeText";
import { checkWordSize, declaredInflatedSize, WORD_INFLATED_LIMIT } from "../../web/src/library/docxSize";
import { isEditable, kindOf } from "../../web/src/library/fileKinds";
import { fileNameFor, menuPlace } from "../../web/src/library/libraryActions";
import { libraryBounds, storedLibraryHeight } from "../../web/src/library/splitter";
import { buildTree, filterTree, isWithin, remapPath, type GroupNode } from "../../web/src/library/tree";
import type { ProjectOverview } from "../../web/src/records";

describe("file kinds", () => {
  it.each([
    ["Notes/a.TXT", "text", true],
    ["scan.PDF", "external", false],
    ["World/map.Png", "image", false],
    ["World/map.svg", "image", false],
    ["a.docx", "word", false],
    ["b.dotx", "word", false],
    ["c.rtf", "rtf", true],
    ["d.mdown", "markdown", true],
    ["e.htm", "html", true],
    ["f.json", "text", true],
    ["README", "external", false],
    ["odd.tar.gz", "external", false],
  ])("%s is %s", (path, kind, editable) => {
    expect(kindOf(path)).toBe(kind);
    expect(isEditable(path)).toBe(editable);
  });
});

describe("decodeText", () => {
  it.each([
    [[0xff, 0xfe, 0x41, 0x00], "A"],
    [[0xfe, 0xff, 0x00, 0x41], "A"],
    [[0xef, 0xbb, 0xbf, 0x41], "A"],
    [[0x93, 0x48, 0x69, 0x94], "\u201cHi\u201d"],
    [[0xff, 0xfe, 0x41], "\ufffd"],
    [[0xff, 0xfe, 0x00, 0xd8, 0x41, 0x00], "\ufffdA"],
    [[0xc3, 0xa9], "é"],
  ])("%j decodes to %j", (bytes, text) => {
    expect(decodeText(Uint8Array.from(bytes))).toBe(text);
  });
});

function overview(paths: string[], folders: string[]): ProjectOverview {
  return {
    root: "/p",
    chapters: [],
    references: paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), category: path.split("/")[0]! })),
    categories: [...new Set(folders.map((f) => f.split("/")[0]!))],
    folders,
    warnings: [],
  };
}

function outline(groups: GroupNode[]): string[] {
  return groups.flatMap((g) => [g.path + "/", ...outline(g.groups), ...g.files.map((f) => f.path)]);
}

describe("the reference tree", () => {
  const project = overview(
    ["World/city.png", "World/Maps/roads.png", "World/Maps/old.txt", "World/People/mapmaker.md", "World/People/ann.md", "loose.txt", "Notes/b.txt", "Notes/A.txt", "Deep/x/y/z.txt"],
    ["World", "World/Maps", "World/People", "Notes", "Empty"],
  );
  const tree = buildTree(project);

  it("builds groups from folders and from file parents, and leaves out files outside any group", () => {
    expect(outline(filterTree(tree, ""))).toEqual([
      "Deep/", "Deep/x/", "Deep/x/y/", "Deep/x/y/z.txt",
      "Empty/",
      "Notes/", "Notes/A.txt", "Notes/b.txt",
      "World/", "World/Maps/", "World/Maps/old.txt", "World/Maps/roads.png", "World/People/", "World/People/ann.md", "World/People/mapmaker.md", "World/city.png",
    ]);
  });

  it.each([
    ["map", ["World/", "World/Maps/", "World/Maps/old.txt", "World/Maps/roads.png", "World/People/", "World/People/mapmaker.md"]],
    ["people/ann", ["World/", "World/People/", "World/People/ann.md"]],
    ["nothing here", []],
    ["empty", ["Empty/"]],
  ])("the query %j keeps only what matches", (query, expected) => {
    expect(outline(filterTree(tree, query))).toEqual(expected);
  });

  it("falls back to categories when folders are absent", () => {
    const { folders: _, ...rest } = overview(["A/x.txt"], ["A", "B"]);
    expect(outline(filterTree(buildTree(rest as ProjectOverview), ""))).toEqual(["A/", "A/x.txt", "B/"]);
  });

  it.each([
    ["World/Maps/city.png", "Setting/Maps/city.png"],
    ["World/Maps", "Setting/Maps"],
    ["World", "Setting"],
    ["Worldly/a.txt", "Worldly/a.txt"],
  ])("renaming World to Setting maps %s to %s", (path, expected) => {
    expect(remapPath(path, "World", "Setting")).toBe(expected);
  });

  it.each([
    ["Notes", "Notes", true],
    ["Notes/a.md", "Notes", true],
    ["Notes/deep/a.md", "Notes", true],
    ["Notesbook/a.md", "Notes", false],
    ["Note", "Notes", false],
  ])("%s lies within %s: %s", (path, base, expected) => {
    expect(isWithin(path, base)).toBe(expected);
  });
});

// A zip archive whose central directory declares these uncompressed sizes; the entries
// hold no data, which is all the size check reads.
function zipDeclaring(sizes: number[], comment = ""): Uint8Array {
  const parts: number[] = [];
  const u16 = (v: number) => parts.push(v & 0xff, (v >>> 8) & 0xff);
  const u32 = (v: number) => parts.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  const start = parts.length;
  sizes.forEach((size, i) => {
    const name = [...new TextEncoder().encode(`e${i}.xml`)];
    u32(0x02014b50); u16(20); u16(20); u16(0); u16(8); u16(0); u16(0); u32(0); u32(10); u32(size);
    u16(name.length); u16(0); u16(0); u16(0); u16(0); u32(0); u32(0);
    parts.push(...name);
  });
  const size = parts.length - start;
  const text = [...new TextEncoder().encode(comment)];
  u32(0x06054b50); u16(0); u16(0); u16(sizes.length); u16(sizes.length); u32(size); u32(start); u16(text.length);
  parts.push(...text);
  return Uint8Array.from(parts);
}

describe("the Word size check", () => {
  it("sums the declared sizes, also behind an archive comment", () => {
    expect(declaredInflatedSize(zipDeclaring([100, 2000]))).toBe(2100);
    expect(declaredInflatedSize(zipDeclaring([5], "made by hand"))).toBe(5);
  });
  it("refuses an archive that inflates beyond the limit, and one it cannot read", () => {
    expect(() => checkWordSize(zipDeclaring([WORD_INFLATED_LIMIT, 1]))).toThrow(/expands to more than 128 MB/);
    expect(() => checkWordSize(zipDeclaring([WORD_INFLATED_LIMIT]))).not.toThrow();
    expect(() => checkWordSize(zipDeclaring([0xffffffff]))).toThrow(/could not be read/);
    expect(() => checkWordSize(new TextEncoder().encode("not a zip at all, just text"))).toThrow(/could not be read/);
    expect(() => checkWordSize(new Uint8Array(0))).toThrow(/could not be read/);
  });
  it("refuses a directory that claims more entries than it holds", () => {
    const zip = zipDeclaring([10]);
    zip[zip.length - 22 + 10] = 5; // five entries declared, one present
    expect(declaredInflatedSize(zip)).toBeNull();
  });
});

describe("actions' pure rules", () => {
  it.each([
    ["chapter ideas", "chapter ideas.rtf"],
    ["Ideas.RTF", "Ideas.RTF"],
    ["  notes  ", "notes.rtf"],
    ["map.txt", "map.txt.rtf"],
  ])("a new file named %j is sent as %j", (typed, sent) => {
    expect(fileNameFor(typed)).toBe(sent);
  });
  it.each([
    [995, 795, { left: 1024 - 160 - 8, top: 800 - 120 - 8 }],
    [2, 3, { left: 8, top: 8 }],
    [100, 200, { left: 100, top: 200 }],
  ])("a menu at %i,%i is placed at %j", (x, y, expected) => {
    expect(menuPlace(x, y, { width: 160, height: 120 }, { width: 1024, height: 800 })).toEqual(expected);
  });
});

describe("the library/preview splitter", () => {
  it.each([
    [500, 200, 200, { min: 80, max: 180, height: 180 }],
    [500, 200, 50, { min: 80, max: 180, height: 80 }],
    [500, 420, 200, { min: 0, max: 0, height: 0 }],
    [900, 200, 300, { min: 80, max: 580, height: 300 }],
  ])("panel %i with fixed %i and preferred %i", (panel, fixed, preferred, expected) => {
    expect(libraryBounds(panel, fixed, preferred)).toEqual(expected);
  });
  it.each([["0", 200], ["-5", 200], ["tall", 200], ["", 200], [null, 200], ["240", 240], ["Infinity", 200]])(
    "a stored %j gives %i",
    (stored, expected) => {
      expect(storedLibraryHeight({ getItem: () => stored })).toBe(expected);
    },
  );
  it("a storage that throws gives the default", () => {
    expect(storedLibraryHeight({ getItem: () => { throw new Error("denied"); } })).toBe(200);
  });
});

describe("bytes from a command answer", () => {
  it("takes a Uint8Array as it is and a list of numbers as bytes, and refuses anything else", () => {
    const bytes = Uint8Array.from([1, 2, 255]);
    expect(toBytes(bytes)).toBe(bytes);
    expect([...toBytes([0, 128, 255])]).toEqual([0, 128, 255]);
    expect(() => toBytes("AAEC")).toThrow(/bytes/);
  });
});
