// The workspace page module of the main window and the detached editor windows; the
// workspace itself lives in main/.
import { startWorkspace } from "./main/appShell";

/** Builds the workspace in `app` and opens the current project. */
export async function start(app: HTMLElement): Promise<void> {
  await startWorkspace(app);
}
