// The chat bar's modules as the workspace builds them: edit checking, the story
// context with its dialog, and the model controls.
import type { ChatServices } from "./chatBarServices";
import { contextDialog } from "./contextDialog";
import { modelControls } from "./modelControls";
import { validateEdits } from "./proposals";

/** The modules of a chat bar over the assistant host. */
export function assistantServices(): ChatServices {
  return {
    validateEdits: (snapshot, edits) => validateEdits(snapshot.blocks, edits),
    createContext: (options) => {
      const context = contextDialog({
        bar: options.bar,
        getStory: () => options.host.getStory(),
        getDocument: () => options.host.getDocument(),
        invoke: options.invoke,
        notice: options.notice,
        isPopped: options.popped,
        isBusy: options.busy,
        onChange: options.redraw,
      });
      return {
        dialog: context.dialog,
        update: context.update,
        open: context.open,
        close: context.close,
        isOpen: context.isOpen,
        prepare: (request) =>
          context.prepare({
            snapshot: request.snapshot,
            modelSettings: request.settings,
            request: request.request,
            ensureCurrent: request.ensureCurrent,
            status: request.status,
            baseSize: request.baseSize,
          }),
      };
    },
    createModelControls: (options) => modelControls({ invoke: options.invoke, notice: options.notice, isBusy: options.busy }),
  };
}
