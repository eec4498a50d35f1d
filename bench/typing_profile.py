#!/usr/bin/env python3
"""Where a typed key's time goes in the real program: a burst of real X key events into the
editor, with the editor's and ProseMirror's own methods timed in the page, then the same
burst into the bare contenteditable of `typing_keys.py`.

    bench/typing_profile.py [--case rtf|WORDS] [--keys 60] [--cores 4,5] [--perf FILE]
                            [--lift-content-visibility] [--calls]

Needs the release build and xdotool, as `typing_keys.py`. Not a test: nothing is asserted.

Prints, per key of the burst, the milliseconds spent in each timed method (ProseMirror's
reading of the DOM change and its dispatch, the state's plugins, the view update and its walk
of the top-level blocks, the position lookups that walk them, the editor's events, each frame
callback), and the gaps between the key's events (keydown, keypress, beforeinput, input:
beforeinput to input is the engine's own insertion of the letter). Nested methods are counted
inside their callers too. The methods are wrapped at run time through the editor element's
`editor` (Tiptap's), so they are ProseMirror's own, not a build of it.

`--perf FILE` records the web process with `perf record -g` during each burst, into FILE.editor
and FILE.bare.
`--calls` also times each listener of the editor's events, the DOM's selection and geometry
calls (printed with their counts whatever their time: a geometry read may make the engine lay
out), and the model's calls on the whole document (`resolve`, `eq`, `nodesBetween`, ...) with
the searches by position of its top-level list, which walk every block before the place; and
each plugin's state field, view update and event handlers, the parse of the changed blocks,
and storage writes. It says too whether every block of a long chapter was laid out by the end
of the editor's burst: until then the layout lift's steps run between the keys.

`--lift-content-visibility` lays out every block of a chapter at once (as the bare editor is),
to weigh what laying out only the blocks near the view costs a key; the editor itself lays
the rest out behind the view a moment after a chapter is shown.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from harness import Program, make_project, write  # noqa: E402
import open_rtf_reference  # noqa: E402
import typing_keys  # noqa: E402

WRAP = r"""
const [selector] = arguments;
const editor = document.querySelector(selector).editor;
const view = editor.view;
const totals = window.__profile = {};
window.__profileOn = false;
window.__profileEvents = [];
const add = (label, ms) => {
  if (!window.__profileOn) return;
  const entry = totals[label] || (totals[label] = {n: 0, ms: 0});
  entry.n += 1;
  entry.ms += ms;
};
const timed = (run, label) => function (...args) {
  const start = performance.now();
  try { return run.apply(this, args); } finally { add(typeof label === 'function' ? label(args) : label, performance.now() - start); }
};
const missing = [];
// Only the calls on `only` (the document's own view description, not its children's).
const wrap = (owner, name, label, only) => {
  const run = owner[name];
  if (typeof run !== 'function') { missing.push(label); return; }
  const wrapped = timed(run, label);
  owner[name] = only ? function (...args) { return this === only ? wrapped.apply(this, args) : run.apply(this, args); } : wrapped;
};
const viewProto = Object.getPrototypeOf(view);
const stateProto = Object.getPrototypeOf(view.state);
const descProto = Object.getPrototypeOf(view.docView);
wrap(view.domObserver, 'flush', 'DOM change read and dispatched (domObserver.flush)');
wrap(view.domObserver, 'registerMutation', 'mutation mapped to positions (registerMutation)');
wrap(view, 'dispatch', 'dispatch');
wrap(stateProto, 'applyTransaction', 'state: applyTransaction (plugins, appended transactions)');
wrap(stateProto, 'applyInner', 'state: plugin state apply (applyInner)');
wrap(viewProto, 'updateStateInner', 'view update (updateStateInner)');
wrap(descProto, 'update', 'view update: docView.update', view.docView);
wrap(descProto, 'parseRange', 'lookup: docView.parseRange', view.docView);
wrap(descProto, 'domFromPos', 'lookup: docView.domFromPos', view.docView);
wrap(descProto, 'posBeforeChild', 'lookup: docView.posBeforeChild', view.docView);
wrap(descProto, 'descAt', 'lookup: docView.descAt', view.docView);
wrap(viewProto, 'domAtPos', 'lookup: view.domAtPos');
wrap(viewProto, 'nodeDOM', 'lookup: view.nodeDOM');
wrap(viewProto, 'coordsAtPos', 'lookup: view.coordsAtPos');
wrap(viewProto, 'scrollToSelection', 'view.scrollToSelection');
wrap(editor, 'emit', (args) => 'editor event: ' + args[0]);
for (const plugin of view.state.plugins) {
  if (plugin.spec.appendTransaction) plugin.spec.appendTransaction = timed(plugin.spec.appendTransaction, 'appendTransaction: ' + plugin.key);
  if (plugin.props.decorations) plugin.props.decorations = timed(plugin.props.decorations, 'decorations: ' + plugin.key);
}
if (arguments[2]) {
  // Each listener of the editor's events on its own line.
  for (const [name, list] of Object.entries(editor.callbacks || {})) {
    list.forEach((run, i) => { list[i] = timed(run, `listener ${name} #${i}: ${String(run).slice(0, 50)}`); });
  }
  // The DOM's selection and geometry reads and its selection and attribute writes, from anywhere in the page.
  const dom = [[Selection.prototype, 'Selection', ['collapse', 'setBaseAndExtent', 'addRange', 'removeAllRanges', 'extend', 'getRangeAt']],
    [Element.prototype, 'Element', ['getBoundingClientRect', 'getClientRects', 'scrollIntoView', 'setAttribute', 'removeAttribute']],
    [Range.prototype, 'Range', ['getClientRects', 'getBoundingClientRect']],
    [Document.prototype, 'Document', ['elementFromPoint', 'getSelection']], [window, 'window', ['getComputedStyle', 'getSelection']],
    [Storage.prototype, 'Storage', ['setItem', 'removeItem']], [JSON, 'JSON', ['stringify']]];
  for (const [owner, tag, names] of dom) {
    for (const name of names) if (typeof owner[name] === 'function') owner[name] = timed(owner[name], `DOM ${tag}.${name}`);
  }
  // The model's calls on the whole document, each of which may walk its top-level blocks,
  // and the searches of a long top-level list by position.
  const nodeProto = Object.getPrototypeOf(view.state.doc);
  for (const name of ['resolve', 'slice', 'nodeAt', 'nodesBetween', 'descendants', 'eq', 'textBetween', 'forEach']) {
    const run = nodeProto[name];
    const counted = timed(run, `model: doc.${name}`);
    nodeProto[name] = function (...args) { return this.type.name === 'doc' ? counted.apply(this, args) : run.apply(this, args); };
  }
  // Each plugin's state field, view update and event handlers, and the parse of the changed DOM.
  for (const field of view.state.config.fields) {
    if (typeof field.apply === 'function') field.apply = timed(field.apply, 'plugin state apply: ' + field.name);
  }
  for (const pluginView of view.pluginViews || []) {
    if (typeof pluginView.update === 'function') pluginView.update = timed(pluginView.update, 'plugin view update: ' + String(pluginView.constructor && pluginView.constructor.name) + ' ' + String(pluginView.update).slice(0, 40).replace(/\s+/g, ' '));
  }
  for (const plugin of view.state.plugins) {
    const props = plugin.props;
    for (const name of ['handleTextInput', 'handleKeyDown', 'handleKeyPress', 'handleScrollToSelection', 'transformPastedHTML']) {
      if (typeof props[name] === 'function') props[name] = timed(props[name], `prop ${name}: ${plugin.key}`);
    }
    for (const [name, run] of Object.entries(props.handleDOMEvents || {})) {
      if (typeof run === 'function') props.handleDOMEvents[name] = timed(run, `prop handleDOMEvents.${name}: ${plugin.key}`);
    }
  }
  const parser = view.someProp('domParser') || view.state.schema.cached.domParser;
  if (parser) parser.parse = timed(parser.parse, 'DOM parse of the changed blocks (domParser.parse)');
  const fragmentProto = Object.getPrototypeOf(view.state.doc.content);
  const findIndex = fragmentProto.findIndex;
  const countedIndex = timed(findIndex, 'model: Fragment.findIndex over 1,000 blocks or more');
  fragmentProto.findIndex = function (...args) { return this.childCount >= 1000 ? countedIndex.apply(this, args) : findIndex.apply(this, args); };
}
const frame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (run) => frame(timed(run, 'frame callback: ' + String(run).slice(0, 60).replace(/\s+/g, ' ')));
for (const type of ['keydown', 'keypress', 'beforeinput', 'input']) {
  addEventListener(type, () => { if (window.__profileOn) window.__profileEvents.push([type, performance.now()]); }, true);
}
if (arguments[1]) {
  const sheet = document.createElement('style');
  sheet.textContent = '#editor .tiptap > * { content-visibility: visible !important; }';
  document.head.append(sheet);
}
return missing;
"""

START = "window.__profileOn = true; window.__profileEvents = []; for (const k in window.__profile) delete window.__profile[k];"
STOP = ("window.__profileOn = false; return {totals: window.__profile, events: window.__profileEvents, "
        "laidOut: !!document.querySelector('.laid-out')};")


def gaps(events):
    """Median milliseconds between a key's events, keyed by the pair."""
    seen, found = {}, {}
    pairs = {"keypress": "keydown", "beforeinput": "keypress", "input": "beforeinput"}
    for name, at in events:
        before = pairs.get(name)
        if before in seen:
            found.setdefault(f"{before} to {name}", []).append(at - seen[before])
        if name == "keydown" and "input" in seen:
            found.setdefault("input to the next keydown", []).append(at - seen["input"])
        seen[name] = at
    return {pair: statistics.median(values) for pair, values in found.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--case", default="rtf", help="rtf (a 5 MB RTF reference) or a chapter's word count")
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--cores", default="4,5")
    parser.add_argument("--perf", default="", help="file name for perf record of the web process (.editor, .bare added)")
    parser.add_argument("--lift-content-visibility", action="store_true")
    parser.add_argument("--calls", action="store_true",
                        help="also time each editor listener, the DOM's selection and geometry calls, and the model's calls on the whole document")
    desktop.add_deadline(parser, 1800)
    args = parser.parse_args()
    os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    desktop.need_display()
    desktop.deadline(args.deadline)
    work = desktop.scratch("quenfall-bench-typing-profile-")
    home, root = os.path.join(work, "home"), os.path.join(work, "Novel")
    if args.case == "rtf":
        make_project(home, root)
        write(root, "Notes/long.rtf", open_rtf_reference.sized(5))
    else:
        desktop.plain_chapter_project(root, home, int(args.case))
    text = (typing_keys.PHRASE * (args.keys // len(typing_keys.PHRASE) + 1))[:args.keys]
    try:
        with Program(home=home) as app:
            app.set_window_size("main", 1400, 900)
            selector = typing_keys.open_case(app, args.case, root)
            shape = app.execute("main", typing_keys.SETUP, selector)
            window = typing_keys.x_window(app)
            missing = app.execute("main", WRAP, selector, args.lift_content_visibility, args.calls)
            print(f"{shape['paragraphs']:,} paragraphs; not found to time: {', '.join(missing) or 'none'}", flush=True)
            for subject in ("editor", "bare"):
                typing_keys.type_keys(app, window, subject, typing_keys.PHRASE[:12], 30, 300)
                typing_keys.settle(app, args.case == "rtf")
            for subject in ("editor", "bare"):
                record = None
                if args.perf:
                    web = [pid for pid in desktop.descendants(app.program_pid())
                           if "WebKitWebProc" in (desktop.name(pid) or "")]
                    record = subprocess.Popen(["perf", "record", "-g", "-o", f"{args.perf}.{subject}", "-p", str(web[0])],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(0.5)
                app.execute("main", START)
                got = typing_keys.type_keys(app, window, subject, text, 12, 900)
                seen = app.execute("main", STOP)
                if record:
                    record.send_signal(signal.SIGINT)
                    record.wait()
                print(f"{subject}: {got['ms']:.0f} ms for {args.keys} keys, {got['ms'] / args.keys:.1f} ms a key; "
                      f"CPU {got['cpu']:.0f} ms", flush=True)
                if subject == "editor":
                    # Until every block is laid out, the lift's steps run between the keys.
                    print(f"  every block laid out at the end: {'yes' if seen['laidOut'] else 'no'}")
                for pair, ms in gaps(seen["events"]).items():
                    print(f"  {pair}: median {ms:.1f} ms")
                if subject == "editor":
                    for label, entry in sorted(seen["totals"].items(), key=lambda item: -item[1]["ms"]):
                        if entry["ms"] / args.keys >= 0.05 or (args.calls and label.startswith("DOM ")):
                            print(f"  {entry['ms'] / args.keys:7.2f} ms a key  ({entry['n']} calls)  {label}")
                typing_keys.settle(app, args.case == "rtf")
    finally:
        desktop.remove(work)


if __name__ == "__main__":
    main()
