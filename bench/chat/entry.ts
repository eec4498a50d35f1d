// Measurements of the chat's drawing, bundled and run inside a page of the real program
// by chat_conversation.py.
import type { ChatBar } from "../../web/src/assistant/chatBar";
import type { ChatMessage } from "../../web/src/assistant/chatBarTypes";
import { drawConversation } from "../../web/src/assistant/conversationView";
import { chatPopout } from "../../web/src/assistant/chatWindowPopout";

function conversation(messages: number, proposals: number, edits: number): ChatMessage[] {
  const list: ChatMessage[] = [];
  const every = Math.floor(messages / proposals);
  for (let i = 0; i < messages; i += 1) {
    const text = `Message ${i}: ` + "a sentence of ordinary prose, ".repeat(8);
    if (i % 2 === 0) {
      list.push({ author: "You", text, context: "2 full-text chapters, 1 summaries · 0 references" });
    } else if ((i - 1) % every === 0) {
      list.push({
        author: "ChatGPT",
        text,
        edits: Array.from({ length: edits }, (_, e) => ({
          blockId: `b${e}`, from: e * 100, to: e * 100 + 80,
          text: "The old sentence that the reply changes, as it was. ".repeat(2),
          replacement: "The new sentence that the reply proposes instead. ".repeat(2),
        })),
        proposalId: `p-${i}`,
      });
    } else {
      list.push({ author: "ChatGPT", text });
    }
  }
  return list;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// WebKit's clock has a coarse resolution, so each sample times `inner` repetitions.
function time(runs: number, work: () => void, inner = 1): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    for (let j = 0; j < inner; j += 1) work();
    times.push((performance.now() - start) / inner);
  }
  return median(times);
}

/** Runs every measurement; answers the figures in milliseconds. */
async function run(): Promise<Record<string, number>> {
  const messages = conversation(300, 30, 50);
  const host = document.createElement("section");
  host.className = "chat-bar";
  host.style.cssText = "position:fixed;left:0;right:0;bottom:0";
  host.innerHTML = '<div id="chat-conversation" class="chat-conversation"></div><textarea id="chat-prompt"></textarea>' +
    '<select id="chat-scope"><option value="document">d</option></select><button id="chat-popout">Pop out</button>' +
    '<span id="chat-elapsed">0:00</span>';
  document.body.append(host);
  const log = host.querySelector<HTMLElement>("#chat-conversation")!;
  const nodes = log.ownerDocument;

  // The drawing, laid out (the scroll to the end forces layout).
  const draw = time(9, () => {
    drawConversation(log, messages, { applyDisabled: false });
  });
  // Reference: the same texts as flat paragraphs set with textContent, laid out.
  const texts: string[] = [];
  for (const m of messages) {
    texts.push(m.author, m.text);
    for (const e of m.edits ?? []) texts.push(e.text, e.replacement);
  }
  const reference = time(9, () => {
    const fragment = nodes.createDocumentFragment();
    for (const text of texts) {
      const p = nodes.createElement("p");
      p.textContent = text;
      fragment.append(p);
    }
    log.replaceChildren(fragment);
    log.scrollTop = log.scrollHeight;
  });
  drawConversation(log, messages, { applyDisabled: false });

  const dialog = document.createElement("dialog");
  document.body.append(dialog);
  const bar = {
    section: host,
    context: { dialog, isOpen: () => false, close: () => {} },
    follow: () => "/p:chapter:c1",
    captureSelection: () => {},
    expand: () => {},
  } as unknown as ChatBar;
  const sent: unknown[] = [];
  const popout = chatPopout(bar, {
    events: { listen: () => Promise.resolve(), send: (_t, _n, payload) => { sent.push(payload); return Promise.resolve(); } },
    invoke: () => Promise.resolve(null as never),
    notice: () => {},
    canPopOut: true,
    desktop: true,
  });
  // Popped out as with a chat window open: the first view sends the whole conversation.
  await popout.resume();
  const firstViewLength = JSON.stringify(sent[0]).length;
  // First view after the bar changed: the bar, without the conversation, is copied and serialised.
  const changedView = time(9, () => {
    host.dataset.touch = String(Math.random());
    JSON.stringify(popout.buildView());
  }, 5);
  // First view after the last message changed: every message's markup is compared, and
  // that one is sent. The change is seen by a mutation observer, in a microtask.
  const last = log.lastElementChild as HTMLElement;
  const messageTimes: number[] = [];
  for (let i = 0; i < 9; i += 1) {
    last.dataset.touch = String(i);
    await Promise.resolve();
    const start = performance.now();
    JSON.stringify(popout.buildView());
    messageTimes.push(performance.now() - start);
    // Sent, so the next view carries no part again.
    await popout.sendView(false);
  }
  const messageView = median(messageTimes);
  // Idle tick: nothing changed; the view is built from the kept copy and compared by its key.
  let lastKey = popout.viewKey();
  const idleTick = time(21, () => {
    const key = popout.viewKey();
    if (key !== lastKey) lastKey = key;
  }, 20);
  const viewLength = JSON.stringify(popout.buildView()).length;
  popout.dispose();
  host.remove();
  dialog.remove();
  const proposals = messages.filter((m) => m.edits).length;
  const edits = messages.reduce((sum, m) => sum + (m.edits?.length ?? 0), 0);
  return { draw, reference, changedView, messageView, idleTick, viewLength, firstViewLength, proposals, edits };
}

(window as unknown as { __chatBench: typeof run }).__chatBench = run;
