// The pages' toRTF against the core's writer: the same documents saved through the command
// driver must give the same visible RTF byte for byte and the same private data. Runs when
// QUENFALL_DRIVER names a built driver (scripts/test.d/20-e2e.sh sets it).
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { toRTF } from "../../web/src/rtf/rtfConverter";
import { EDITOR_DOCUMENTS } from "./rtfCases";

const driver = process.env.QUENFALL_DRIVER;
const GROUP = /\{\\\*\\quenfalldata ([A-Za-z0-9+/=]+)\}/;

const visible = (rtf: string): string => rtf.replace(GROUP, "");
const privateData = (rtf: string): unknown =>
  JSON.parse(Buffer.from(GROUP.exec(rtf)![1]!, "base64").toString("utf8"));

/** Saves every document as a chapter through the driver and answers the core's RTF files. */
function coreFiles(documents: ReadonlyArray<readonly [string, unknown]>): string[] {
  const folder = mkdtempSync(path.join(tmpdir(), "quenfall-rtf-"));
  try {
    const ids = documents.map((_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);
    const lines = [
      { dialog: folder },
      { window: "main", command: "create_project", args: { name: "Cross" } },
      ...documents.map(([title, content], i) => ({
        window: "main",
        command: "save_chapter",
        args: { data: { version: 1, id: ids[i], title, updated: "2026-01-01T00:00:00.000Z", content } },
      })),
    ];
    const run = spawnSync(driver!, [], {
      input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n",
      env: { ...process.env, XDG_DATA_HOME: path.join(folder, "data") },
      encoding: "utf8",
    });
    const answers = run.stdout.trim().split("\n").map((line) => JSON.parse(line) as Record<string, unknown>);
    expect(answers.filter((answer) => !("ok" in answer)), run.stdout + run.stderr).toEqual([]);
    return ids.map((id) => readFileSync(path.join(folder, "Cross", "Story", `${id}.rtf`), "utf8"));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

describe.skipIf(!driver)("toRTF and the core's writer", () => {
  it("write the same RTF for the editor's documents", async () => {
    const core = coreFiles(EDITOR_DOCUMENTS);
    expect(core).toHaveLength(EDITOR_DOCUMENTS.length);
    for (const [index, [name, document]] of EDITOR_DOCUMENTS.entries()) {
      const page = await toRTF(document);
      const coreRtf = core[index]!;
      expect(Buffer.from(visible(page)).equals(Buffer.from(visible(coreRtf))), `${name}:\n${visible(page)}\n---\n${visible(coreRtf)}`).toBe(true);
      expect(privateData(page), name).toEqual(privateData(coreRtf));
    }
  });
});
