"""RTF written by LibreOffice, Word and TextEdit, edited as a reference in the real program and
read back by LibreOffice: every paragraph (count, text with its spaces and tabs, alignment,
indents, spacing, line height, list membership, the font and size of its mark) and every run
(text, font, size, colours, emphasis, position, hidden, capitals) is what LibreOffice read from
the original, plus the words typed; a file holding what the editor cannot keep is refused with
its bytes untouched. The fixtures are LibreOffice's own files (tests/fixtures/foreign/README.md),
as it wrote them and without their head (kept/), and documents in the shape of the common word
processors' files (tests/fixtures/rtf-features/README.md), compared on every property
LibreOffice lists (lo_properties.py): each is kept exactly or refused untouched. LibreOffice's
own save of the program's save opens again, round after round, without drift."""

import dataclasses
import os
import shutil
import unittest

import libreoffice
import lo_properties
from harness import make_project, temporary_folder
from test_references import (FOREIGN, ROOT, UNKEEPABLE, open_reference, read, reference_state, select_reference,
                             start_on_notes, type_at_end, wait_saved, wait_until)

# notes: text in the \deff font only, \qc \qj \qr, \fi and a hanging \li, a \fs21 run, a soft
# hyphen. marks: bold, italic, underline, strike, a \line, Unicode, a \fs19 run. styled:
# fonts, sizes, colours and a character background. whitespace: a tab, double and triple
# spaces, a leading space, a bullet and a tab typed by hand, trailing spaces. spacing: space
# after, double and one-and-a-half line spacing.
FIXTURES = ("notes.rtf", "marks.rtf", "styled.rtf", "whitespace.rtf", "spacing.rtf")
# Each holds one feature the editor cannot keep: hidden text, a bulleted list, capitals,
# small capitals, outline, shadow, a right-to-left paragraph, an Asian font at 10.5 pt, raised
# and lowered text, at-least line spacing, two columns with a column break, sections; the
# chapter's Japanese text in an Asian font of its own.
REFUSED = ("hidden.rtf", "list.rtf", "caps.rtf", "smallcaps.rtf", "outline.rtf", "shadow.rtf", "rtl.rtf",
           "asian.rtf", "superscript.rtf", "exact.rtf", "columns.rtf", "section.rtf", "chapter.rtf")
# LibreOffice's files as it wrote them, with their style sheet, page styles, languages and
# associated fonts, compared on every property like the documents written by hand (copied as
# lo-NAME.rtf beside kept/'s NAME.rtf).
AS_WRITTEN = ("notes.rtf", "marks.rtf", "styled.rtf", "letter.rtf", "whitespace.rtf", "spacing.rtf", "layout.rtf",
              "before.rtf", "right.rtf", "page-break.rtf")
# The files of FIXTURES as LibreOffice wrote them, without what no file the program writes
# holds (style sheet, page settings, languages…), which would refuse them.
KEPT = os.path.join(FOREIGN, "kept")
# Written by hand (tests/fixtures/rtf-features/README.md): each carries features a word
# processor reads (page size and margins, document information, languages, kerning, underline
# and strike kinds, tab stops with leaders, style-sheet styles, bookmarks, borders, shading,
# keeps, widow control, control characters), three are in the shape a macOS editor, a small
# Windows editor and a style-sheet writer give their files, and one holds only what the
# editor shows.
FEATURES_FOLDER = os.path.join(ROOT, "tests", "fixtures", "rtf-features")
FEATURES = tuple(sorted(name for name in os.listdir(FEATURES_FOLDER) if name.endswith(".rtf")))
# Copies edited inside rather than at the end: a word typed inside a German run, Enter inside a
# paragraph with a dotted-leader right tab, and Enter inside a paragraph with borders.
INSIDE = {"inside-languages.rtf": "languages-runs.rtf", "inside-tabs.rtf": "tabs-paragraphs.rtf",
          "inside-borders.rtf": "borders-paragraphs.rtf"}
# What autoformat (on by default) gives a paragraph Enter makes.
AUTOFORMATTED = (".ParaFirstLineIndent:", ".ParaLineSpacing.")
# The whole manuscript layout the new paragraph Enter makes takes (Part of autoformat): its
# alignment, indents, spacing and its own font and size; the words moved into it keep theirs.
NEW_PARAGRAPH_LAYOUT = ("ParaAdjust", "ParaLastLineAdjust", "ParaBottomMargin", "ParaFirstLineIndent",
                        "ParaIsAutoFirstLineIndent", "ParaLineSpacing")
NEW_PARAGRAPH = tuple(f".{key}" for key in NEW_PARAGRAPH_LAYOUT) + (".Char",)
# Everyday files of LibreOffice (from HTML, from its own format, a richer document), Word and
# TextEdit: a copy of each takes a word typed in the middle of a styled run, Enter inside another
# paragraph and a word at the end. Copy: (fixture, run typed into and where, paragraph split and where).
EVERYDAY = {
    "everyday-lo-html.rtf": ("libreoffice-notes-html.rtf", ("long and grey", 4), ("The harbour master keeps", 11)),
    "everyday-lo-odt.rtf": ("libreoffice-notes-odt.rtf", ("long and grey", 4), ("The harbour master keeps", 11)),
    "everyday-lo-rich.rtf": ("libreoffice-rich-odt.rtf", ("tall and slow", 4), ("A hanging paragraph", 9)),
    "everyday-word.rtf": ("word-note.rtf", ("long and grey", 4), ("A centred line for", 9)),
    "everyday-textedit.rtf": ("textedit-pardeftab.rtf", ("long and grey", 4), ("Notes from the harbour", 10)),
    "everyday-textedit-strike.rtf": ("textedit-strike.rtf", ("the storm scene", 9), ("Last line.", 4)),
    # Text with no font or size of its own, relying on the default font: Enter inside "and".
    "everyday-default-font.rtf": ("default-font.rtf", ("A\u20acB", 1), ("and\u20acC.", 1)),
}
TYPED_INSIDE = " old"
# Files saved by the program, then by LibreOffice, then edited again, five times over.
ROUNDS = {"rounds-lo-notes.rtf": os.path.join(KEPT, "notes.rtf"),
          "rounds-lo-odt.rtf": os.path.join(FEATURES_FOLDER, "libreoffice-notes-odt.rtf"),
          "rounds-word.rtf": os.path.join(FEATURES_FOLDER, "word-note.rtf"),
          "rounds-textedit.rtf": os.path.join(FEATURES_FOLDER, "textedit-pardeftab.rtf")}
# Properties that differ between two readings of the same file, or that the program may
# rightly change; every other property LibreOffice lists is compared.
VOLATILE = {
    "CharAutoStyleName": "named after a memory address on each load",
    "ParaAutoStyleName": "named after a memory address on each load",
    "ListId": "a random name given on each load",
    "Rsid": "a revision id, which only tells which session changed a run",
    "ParRsid": "a revision id, which only tells which session changed a paragraph",
    "RsidRoot": "a revision id LibreOffice draws afresh on each load",
    "CharStyleNames": ("the character styles of the paragraph's text, which holds none (text in one is refused): "
                       "void or an empty list by whether its runs look alike, which a typed word of its own look changes"),
    "Generator": "the program that wrote the file",
    "DocumentStatistics": "counts of words and characters, which the typed word changes",
}
TYPED = " Typed"
# Footnotes, an endnote, a comment, a header and a footer refuse a file; its preview shows their
# words where they stand, each marked, and not a tracked deletion. The footnote's words look
# like markup: they are shown as words.
NOTES_REFUSED = (
    rb"{\rtf1\ansi\deff0{\fonttbl{\f0\froman Georgia;}}"
    rb"{\header \pard\plain Running head\par}{\footer \pard\plain Page foot\par}"
    rb"\pard\plain Body with a note{\super\chftn}{\footnote \pard\plain {\super\chftn} A <b>footnote</b>.}, an endnote"
    rb"{\super\chftn}{\footnote\ftnalt \pard\plain {\super\chftn} An endnote.}, a comment"
    rb"{\*\atnid AL}{\*\atnauthor Ann Lee}\chatn{\*\annotation{\*\atnref 1}\pard\plain A comment.}"
    rb" and {\deleted\revauthdel1 gone words }kept words.\par}"
)
# Typed text takes the manuscript font and size of autoformat's default settings.
TYPED_FONT = ("Times New Roman", 12.0)


def differences(before, after, where="", found=None):
    """Where two readings differ, as "where: before != after" lines; volatile keys are skipped.
    A paragraph's portions are compared character by character (see `portion_differences`)."""
    found = [] if found is None else found
    if isinstance(before, dict) and isinstance(after, dict):
        for key in sorted(set(before) | set(after)):
            if key in VOLATILE:
                continue
            if key not in before or key not in after:
                found.append(f"{where}.{key}: {before.get(key, '<absent>')!r} != {after.get(key, '<absent>')!r}")
            elif key == "portions" and "properties" in before and "properties" in after:
                portion_differences(before, after, f"{where}.portions", found)
            else:
                differences(before[key], after[key], f"{where}.{key}", found)
    elif isinstance(before, list) and isinstance(after, list) and len(before) == len(after):
        for index, (one, other) in enumerate(zip(before, after)):
            differences(one, other, f"{where}[{index}]", found)
    elif isinstance(before, list) and isinstance(after, list) and all(
            isinstance(item, dict) and "text" in item for item in before + after):
        found.append(f"{where}: texts {[item['text'] for item in before]!r} != {[item['text'] for item in after]!r}")
    elif before != after:
        found.append(f"{where}: {before!r} != {after!r}"[:400])
    return found


def portion_differences(before, after, where, found):
    """Two paragraphs' portions: a writer may cut a paragraph into runs differently, so each
    stretch of text is compared with the properties of the portion that holds it in each
    reading; portions without text (bookmarks and the like) are compared in order with their
    places, except empty text portions, which show nothing (a writer's change of formatting
    right before a paragraph's end). A portion property equal to its paragraph's in both readings is compared with
    the paragraph's and left out here."""

    def layout(paragraph):
        spans, points, position = [], [], 0
        for portion in paragraph["portions"]:
            length = len(portion["text"])
            if length:
                spans.append((position, position + length, portion["properties"]))
            # A soft page break is where the layout ends a page, which any text added moves.
            elif portion["properties"].get("TextPortionType") not in ("Text", "SoftPageBreak"):
                points.append({"at": position, "properties": portion["properties"]})
            position += length
        return spans, points

    def own(properties, paragraph):
        return {key for key, value in properties.items() if paragraph.get(key, object()) != value}

    if before["text"] != after["text"]:
        return
    (spans_before, points_before), (spans_after, points_after) = layout(before), layout(after)
    cuts = sorted({edge for start, end, _ in spans_before + spans_after for edge in (start, end)})
    for start, end in zip(cuts, cuts[1:]):
        one = next(p for a, b, p in spans_before if a <= start < b)
        other = next(p for a, b, p in spans_after if a <= start < b)
        keys = own(one, before["properties"]) | own(other, after["properties"])
        differences({k: one.get(k, "<absent>") for k in keys}, {k: other.get(k, "<absent>") for k in keys},
                    f"{where}[{before['text'][start:end]!r}]", found)
    def places(points):
        return [f"{p['properties'].get('TextPortionType')} at {p['at']}" for p in points]

    if places(points_before) != places(points_after):
        found.append(f"{where}: portions without text {places(points_before)} != {places(points_after)}")
    else:
        for one, other in zip(points_before, points_after):
            keys = own(one["properties"], before["properties"]) | own(other["properties"], after["properties"])
            differences({k: one["properties"].get(k, "<absent>") for k in keys},
                        {k: other["properties"].get(k, "<absent>") for k in keys}, f"{where}[at {one['at']}]", found)


def without_typed(reading, words):
    """A reading of the saved file less the words typed at the very end: the last paragraph's
    text, and the last portion with text, which is the typed words alone or ends with them."""
    last = [p for p in reading["paragraphs"] if "text" in p][-1]
    if not last["text"].endswith(words):
        return None
    last["text"] = last["text"][:-len(words)]
    portions = last["portions"]
    index = max(i for i, portion in enumerate(portions) if portion["text"])
    if portions[index]["text"] == words:
        del portions[index]
    elif portions[index]["text"].endswith(words):
        portions[index]["text"] = portions[index]["text"][:-len(words)]
    else:
        return None
    return reading


def without_inside(reading, words, before):
    """A reading of the saved file less `words` typed right after the text `before`: the text of
    the paragraph that holds them, and the portion that holds them, or they alone."""
    paragraph = next(p for p in reading["paragraphs"] if before + words in p.get("text", ""))
    paragraph["text"] = paragraph["text"].replace(before + words, before, 1)
    portions = paragraph["portions"]
    at = next(i for i, portion in enumerate(portions) if words in portion["text"] or portion["text"] == words)
    if portions[at]["text"] == words:
        del portions[at]
    else:
        portions[at]["text"] = portions[at]["text"].replace(words, "", 1)
    return reading


def with_typed(paragraphs, words):
    """LibreOffice's reading of the original with `words` typed at the very end: the last
    paragraph's text grows by a run that looks like the run before it in the typed font and
    size; everything else stays."""
    copy = [dataclasses.replace(p, runs=list(p.runs)) for p in paragraphs]
    last = copy[-1]
    look = dataclasses.replace(last.runs[-1][1], font=TYPED_FONT[0], size=TYPED_FONT[1])
    if look == last.runs[-1][1]:
        last.runs[-1] = (last.runs[-1][0] + words, look)
    else:
        last.runs.append((words, look))
    last.text += words
    return copy


class ForeignRtfRoundTripTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-e2e-foreign-rtf-")
        cls.home = cls.folder.__enter__()
        cls.profile = os.path.join(cls.home, "soffice-profile")
        cls.root = os.path.join(cls.home, "writing", "Atlas")
        os.makedirs(os.path.join(cls.root, "Notes"))
        for name in FIXTURES:
            shutil.copy(os.path.join(KEPT, name), os.path.join(cls.root, "Notes", name))
        for name in REFUSED:
            shutil.copy(os.path.join(FOREIGN, name), os.path.join(cls.root, "Notes", name))
        shutil.copy(os.path.join(KEPT, "notes.rtf"), os.path.join(cls.root, "Notes", "loop.rtf"))
        shutil.copy(os.path.join(KEPT, "layout.rtf"), os.path.join(cls.root, "Notes", "layout.rtf"))
        for name in FEATURES:
            shutil.copy(os.path.join(FEATURES_FOLDER, name), os.path.join(cls.root, "Notes", name))
        for name in AS_WRITTEN:
            shutil.copy(os.path.join(FOREIGN, name), os.path.join(cls.root, "Notes", f"lo-{name}"))
        for copy, (name, *_edits) in EVERYDAY.items():
            shutil.copy(os.path.join(FEATURES_FOLDER, name), os.path.join(cls.root, "Notes", copy))
        for copy, source in ROUNDS.items():
            shutil.copy(source, os.path.join(cls.root, "Notes", copy))
        for copy, name in INSIDE.items():
            shutil.copy(os.path.join(FEATURES_FOLDER, name), os.path.join(cls.root, "Notes", copy))
        cls.original = {
            name: libreoffice.read_document(path) for name, path in zip(FIXTURES, libreoffice.convert(
                [os.path.join(KEPT, name) for name in FIXTURES], "fodt",
                os.path.join(cls.home, "original"), cls.profile))}
        with open(os.path.join(cls.root, "Notes", "notes-refused.rtf"), "wb") as handle:
            handle.write(NOTES_REFUSED)
        make_project(cls.home, cls.root)
        cls.app = start_on_notes(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.folder.__exit__(None, None, None)

    def path(self, name):
        return os.path.join(self.root, "Notes", name)

    def copies(self, folder, names):
        """The files of the library's Notes as they are now, copied into a folder of the home."""
        folder = os.path.join(self.home, folder)
        os.makedirs(folder)
        for name in names:
            shutil.copy(self.path(name), os.path.join(folder, name))
        return folder

    def paragraph_count(self):
        return self.app.execute("main", "return document.querySelector('#reference-rich-editor .tiptap').childElementCount;")

    def test_each_fixture_reads_back_in_libreoffice_as_it_was_plus_the_typed_word(self):
        app = self.app
        for name in FIXTURES:
            state = open_reference(app, f"Notes/{name}")
            self.assertEqual(self.paragraph_count(), len(self.original[name]), (name, state["rich"]))
            if name in ("notes.rtf", "spacing.rtf"):
                app.screenshot("main", f"reference-rtf-{name[:-4]}.png")
            if name == "styled.rtf":
                red = app.execute("main", """
                    const span = [...document.querySelectorAll('#reference-rich-editor .tiptap span')]
                      .find((s) => s.textContent === 'a large red run');
                    const style = span && getComputedStyle(span);
                    return style && [style.fontFamily, style.fontSize, style.color];""")
                self.assertEqual(red, ["\"Courier New\"", "32px", "rgb(255, 0, 0)"])
            type_at_end(app, TYPED, rich=True)
            wait_saved(app)
            self.assertTrue(wait_until(lambda: b"quenfalldata" in read(self.path(name)) and
                                       TYPED.encode() in read(self.path(name))), name)
        saved = libreoffice.convert([self.path(name) for name in FIXTURES], "fodt",
                                    os.path.join(self.home, "saved"), self.profile)
        for name, path in zip(FIXTURES, saved):
            with self.subTest(name):
                self.assertEqual(libreoffice.read_document(path), with_typed(self.original[name], TYPED))
        # The program writes each space, tab and run of them as it was.
        written = read(self.path("whitespace.rtf"))
        # (LibreOffice wrote the leading space in its Asian state, \\dbch, which the run keeps.)
        for text in (b"A tab\\tab here and double  spaces.", b"\\cf0\\dbch  }{", b"Three   spaces",
                     b"\\tab \\tab Two tabs first, a space last  "):
            self.assertIn(text, written)

    def open_or_refusal(self, name):
        """Opens Notes/`name` for editing; answers True when it opened, False when the program
        refused it."""
        select_reference(self.app, f"Notes/{name}")
        self.app.click("main", "#edit-reference")
        state = wait_until(lambda: (lambda s: s if (s["title"] == name and s["status"] == "Saved") or
                                    UNKEEPABLE in s["preview"] + s["notice"] else None)(reference_state(self.app)),
                           timeout=60)
        self.assertTrue(state, (name, reference_state(self.app)))
        return state["title"] == name and UNKEEPABLE not in state["preview"] + state["notice"]

    def test_every_property_libreoffice_reads_is_kept_or_the_file_is_refused_untouched(self):
        """Each document is edited once (a word typed at its end, saved); LibreOffice's whole
        reading of the saved file (page style, document information and defaults, what the
        document holds, every property of every paragraph and text portion) equals its reading
        of the original less the typed word. A refused document keeps its bytes."""
        app = self.app
        names = FEATURES + tuple(f"lo-{name}" for name in AS_WRITTEN)
        originals = {name: read(self.path(name)) for name in names}
        before_folder = self.copies("features-before", names)
        # The originals are read while the program edits, by one soffice with a profile of its
        # own, so that no other reading waits for it even when this test stops early.
        reading_before = lo_properties.start([os.path.join(before_folder, name) for name in names],
                                             os.path.join(self.home, "soffice-profile-before"),
                                             os.path.join(self.home, "features-before.json"))
        edited, refused = [], []
        for name in names:
            if not self.open_or_refusal(name):
                refused.append(name)
                continue
            type_at_end(app, TYPED, rich=True)
            wait_saved(app)
            self.assertTrue(wait_until(lambda: TYPED.encode() in read(self.path(name))), name)
            edited.append(name)
        # Only what the editor can neither hold nor carry: a bookmark, control characters, and
        # LibreOffice's chapter with Japanese text in an Asian font of its own.
        self.assertEqual(sorted(refused), ["bookmarks.rtf", "chapter.rtf", "control.rtf"])
        for name in refused:
            with self.subTest(name):
                self.assertEqual(read(self.path(name)), originals[name])
        after_folder = self.copies("features-after", edited)
        before = lo_properties.finish(reading_before, os.path.join(self.home, "features-before.json"))
        after = lo_properties.read_all([os.path.join(after_folder, name) for name in edited], self.profile,
                                       os.path.join(self.home, "features-after.json")) if edited else {}
        print(f"\nkept: {edited}\nrefused: {refused}")
        for name in edited:
            with self.subTest(name):
                reading = without_typed(after[os.path.join(after_folder, name)], TYPED)
                self.assertIsNotNone(reading, f"{name}: the typed word is not at the end")
                self.assertEqual(differences(before[os.path.join(before_folder, name)], reading), [])

    def put_caret(self, text, offset):
        """Puts the caret in the reference editor `offset` characters into the first text node
        that holds `text`, as a click there would."""
        self.app.click("main", "#reference-rich-editor .tiptap")
        self.app.execute("main", """
            const [text, offset] = arguments;
            const root = document.querySelector('#reference-rich-editor .tiptap');
            const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
            let node = walker.nextNode();
            while (node && !node.data.includes(text)) node = walker.nextNode();
            root.focus();
            window.getSelection().collapse(node, node.data.indexOf(text) + offset);
        """, text, offset)
        # ProseMirror takes the selection from the page's selectionchange.
        wait_until(lambda: self.app.execute("main", "return window.getSelection().anchorNode !== null;"))

    def test_a_word_typed_inside_a_carried_run_and_enter_inside_a_carried_paragraph_keep_what_they_carry(self):
        """A word typed inside a German underlined run is German like the run (one portion with
        it); Enter inside a paragraph with tab stops, or with borders, gives both halves every
        paragraph property the paragraph had. The rest of each document reads as before."""
        app = self.app
        before_folder = self.copies("inside-before", INSIDE)
        open_reference(app, "Notes/inside-languages.rtf")
        self.put_caret("deutscher Text", len("deutscher"))
        app.type_text("main", " neuer")
        wait_saved(app)
        self.assertTrue(wait_until(lambda: b"neuer" in read(self.path("inside-languages.rtf"))))
        splits = {"inside-tabs.rtf": ("Chapter One", len("Chapter")), "inside-borders.rtf": ("Lines above", len("Lines"))}
        for copy, (text, offset) in splits.items():
            original = read(self.path(copy))
            open_reference(app, f"Notes/{copy}")
            self.put_caret(text, offset)
            app.press_enter("main")
            wait_saved(app)
            self.assertTrue(wait_until(lambda: read(self.path(copy)) != original), copy)
        after_folder = self.copies("inside-after", INSIDE)
        paths = [os.path.join(folder, copy) for folder in (before_folder, after_folder) for copy in INSIDE]
        readings = lo_properties.read_all(paths, self.profile, os.path.join(self.home, "inside.json"))
        before = {copy: readings[os.path.join(before_folder, copy)] for copy in INSIDE}
        after = {copy: readings[os.path.join(after_folder, copy)] for copy in INSIDE}

        with self.subTest("inside-languages.rtf"):
            reading = after["inside-languages.rtf"]
            first = reading["paragraphs"][0]
            holder = next(portion for portion in first["portions"] if " neuer" in portion["text"])
            self.assertNotEqual(holder["text"].strip(), "neuer", "the typed word is not part of the run it was typed in")
            holder["text"] = holder["text"].replace(" neuer", "", 1)
            first["text"] = first["text"].replace(" neuer", "", 1)
            self.assertEqual(differences(before["inside-languages.rtf"], reading), [])
        for copy, (text, offset) in splits.items():
            with self.subTest(copy):
                was, now = before[copy]["paragraphs"], after[copy]["paragraphs"]
                self.assertEqual(len(now), len(was) + 1)
                self.assertEqual([now[0]["text"], now[1]["text"]], [was[0]["text"][:offset], was[0]["text"][offset:]])
                # The new paragraph takes autoformat's first-line indent and line spacing, as any new paragraph does.
                for half, autoformatted in ((now[0], ()), (now[1], AUTOFORMATTED)):
                    found = differences(was[0]["properties"], half["properties"])
                    self.assertEqual([line for line in found if not line.startswith(autoformatted)], [])
                self.assertEqual(differences(was[1:], now[2:]), [])

    def test_files_with_features_the_editor_cannot_keep_are_refused_and_left_as_they_were(self):
        app = self.app
        for name in REFUSED:
            with self.subTest(name):
                path = f"Notes/{name}"
                before = read(self.path(name))
                select_reference(app, path)
                app.click("main", "#edit-reference")
                shown = wait_until(lambda: (lambda s: s if UNKEEPABLE in s["preview"] + s["notice"] else None)(
                    reference_state(app)))
                self.assertTrue(shown, reference_state(app))
                self.assertNotEqual(shown["title"], name)
                self.assertEqual(read(self.path(name)), before)

    def test_a_refused_files_preview_shows_its_notes_comments_headers_and_footers_marked(self):
        app = self.app
        select_reference(app, "Notes/notes-refused.rtf")
        app.wait_for("main", "return document.getElementById('preview').textContent.includes('kept words')", timeout=30)
        shown = app.execute("main", """
            const rtf = document.querySelector('#preview .preview-rtf');
            return {paragraphs: [...rtf.querySelectorAll('p')].map((p) => p.textContent),
                    labels: [...rtf.querySelectorAll('small')].map((label) => label.textContent),
                    markup: rtf.querySelectorAll('b').length};""")
        self.assertEqual(shown["paragraphs"], [
            "Header: Running head", "Footer: Page foot",
            "Body with a note[Footnote: A <b>footnote</b>.], an endnote[Endnote: An endnote.], "
            "a comment[Comment: A comment.] and kept words."])
        self.assertEqual(shown["labels"], ["Header: ", "Footer: ", "[Footnote: ", "]", "[Endnote: ", "]", "[Comment: ", "]"])
        self.assertEqual(shown["markup"], 0)
        app.screenshot("main", "reference-rtf-refused-preview-notes.png")
        app.click("main", "#edit-reference")
        self.assertTrue(wait_until(lambda: UNKEEPABLE in (lambda s: s["preview"] + s["notice"])(reference_state(app))))
        self.assertEqual(read(self.path("notes-refused.rtf")), NOTES_REFUSED)

    def test_the_preview_shows_each_paragraph_as_the_editor_does(self):
        app = self.app
        layout = """
            const [selector] = arguments;
            return [...document.querySelectorAll(selector)].map((p) => {
              const style = getComputedStyle(p);
              return [p.textContent.slice(0, 12), style.textAlign, style.textIndent, style.paddingLeft,
                      style.fontSize, p.getBoundingClientRect().height > 10];
            });"""
        select_reference(app, "Notes/layout.rtf")
        app.wait_for("main", "return document.getElementById('preview').textContent.includes('harbour master')",
                     timeout=30)
        # Every chunk laid out, so that each paragraph's box is measured.
        app.execute("main", "for (const c of document.querySelectorAll('#preview .preview-chunk')) "
                            "c.style.contentVisibility = 'visible';")
        # The preview's paragraphs, whatever element holds each.
        preview = app.execute("main", layout, "#preview .preview-rtf p, #preview > div:not(.preview-rtf)")
        self.assertEqual([row[:4] for row in preview], [
            ["The Harbour ", "center", "0px", "0px"],
            ["The rain had", "justify", "48px", "0px"],
            ["A second ind", "justify", "48px", "0px"],
            ["", "left", "0px", "0px"],
            ["A quotation ", "left", "0px", "96px"],
            ["", "left", "0px", "0px"],
            ["A plain para", "left", "0px", "0px"],
            ["Signed, the ", "right", "0px", "0px"],
        ])
        # Empty paragraphs keep their line.
        self.assertTrue(all(row[5] for row in preview), preview)
        open_reference(app, "Notes/layout.rtf")
        editor = app.execute("main", layout, "#reference-rich-editor .tiptap > p")
        self.assertEqual(preview, editor)
        app.screenshot("main", "reference-rtf-preview-and-editor.png")
        # The quotation and the empty paragraphs around it, in both.
        app.execute("main", """
            for (const [scroller, paragraphs] of [['#preview', '#preview .preview-rtf p'],
                                                  ['.paper-scroll', '#reference-rich-editor .tiptap > p']]) {
              const quote = document.querySelectorAll(paragraphs)[4];
              const box = document.querySelector(scroller);
              box.scrollTop += quote.getBoundingClientRect().top - box.getBoundingClientRect().top - 120;
            }""")
        app.screenshot("main", "reference-rtf-preview-and-editor-quotation.png")

    def test_everyday_files_take_a_word_inside_a_run_enter_and_a_word_at_the_end(self):
        """Each everyday file opens for editing; a word typed inside a styled run, Enter inside
        another paragraph and a word typed at the end are saved, and LibreOffice reads every
        property as it read the original: the typed words aside, the two halves of the split
        paragraph together read as the paragraph did, and the second half's own layout that of
        a new paragraph."""
        app = self.app
        before_folder = self.copies("everyday-before", EVERYDAY)
        for copy, (_name, (run, at), (split, where)) in EVERYDAY.items():
            with self.subTest(copy):
                original = read(self.path(copy))
                state = open_reference(app, f"Notes/{copy}")
                self.assertEqual(state["title"], copy)
                self.put_caret(run, at)
                app.type_text("main", TYPED_INSIDE)
                self.put_caret(split, where)
                app.press_enter("main")
                type_at_end(app, TYPED, rich=True)
                wait_saved(app)
                self.assertTrue(wait_until(lambda: read(self.path(copy)) != original and TYPED.encode() in read(self.path(copy))))
                if copy == "everyday-word.rtf":
                    app.screenshot("main", "reference-rtf-word-note-edited.png")
        after_folder = self.copies("everyday-after", EVERYDAY)
        paths = [os.path.join(folder, copy) for folder in (before_folder, after_folder) for copy in EVERYDAY]
        readings = lo_properties.read_all(paths, self.profile, os.path.join(self.home, "everyday.json"))
        for copy, (_name, (run, at), (split, where)) in EVERYDAY.items():
            with self.subTest(copy):
                before = readings[os.path.join(before_folder, copy)]
                after = readings[os.path.join(after_folder, copy)]
                self.assertEqual(len(after["paragraphs"]), len(before["paragraphs"]) + 1)
                self.assertIsNotNone(without_typed(after, TYPED), f"{copy}: the typed word is not at the end")
                without_inside(after, TYPED_INSIDE, run[:at])
                index = next(i for i, p in enumerate(before["paragraphs"]) if split in p.get("text", ""))
                first, second = after["paragraphs"][index], after["paragraphs"][index + 1]
                self.assertEqual(first["text"] + second["text"], before["paragraphs"][index]["text"])
                self.assertTrue(first["text"].endswith(split[:where]), first["text"])
                # The new paragraph's own layout is the manuscript's; everything else it has as the paragraph had.
                found = differences(before["paragraphs"][index]["properties"], second["properties"])
                self.assertEqual([line for line in found if not line.startswith(NEW_PARAGRAPH)], [])
                # Its words compared as the words of the paragraph they came from: the layout their
                # portions report is the new paragraph's.
                layout_keys = [key for key in second["properties"] if key in NEW_PARAGRAPH_LAYOUT]
                moved = [{**portion, "properties": {**portion["properties"], **{key: first["properties"].get(key) for key in layout_keys}}}
                         for portion in second["portions"]]
                joined = {**first, "text": first["text"] + second["text"], "portions": first["portions"] + moved}
                after["paragraphs"][index:index + 2] = [joined]
                self.assertEqual(differences(before, after), [])

    def test_libreoffice_saves_of_the_programs_saves_open_again_five_rounds_without_drift(self):
        """LibreOffice's own save (soffice's RTF) of the program's save opens for editing again;
        a word typed at its end and saved, five rounds over, LibreOffice reads each round's save as
        it read the file it was given, and its save of that as its save of the file it was given
        itself, the typed word aside: nothing drifts but what LibreOffice's own saves change."""
        app = self.app
        inputs = None
        for number in range(1, 6):
            # None of them open while their files are replaced.
            open_reference(app, "Notes/plain.rtf")
            # LibreOffice saves the file as its own RTF; the program opens that and edits it. Its
            # save of the file the program was given last round is what the program's save is held to.
            converted = libreoffice.convert([self.path(copy) for copy in ROUNDS], "rtf",
                                            os.path.join(self.home, f"round{number}-lo"), self.profile)
            control = (libreoffice.convert([os.path.join(inputs, copy) for copy in ROUNDS], "rtf",
                                           os.path.join(self.home, f"round{number}-control"), self.profile)
                       if inputs else [])
            inputs = os.path.join(self.home, f"round{number}-in")
            os.makedirs(inputs)
            for copy, path in zip(ROUNDS, converted):
                self.assertNotIn(b"quenfalldata", read(path))
                shutil.copy(path, os.path.join(inputs, copy))
                shutil.copy(path, self.path(copy))
            word = f" Round{number}"
            for copy in ROUNDS:
                with self.subTest(round=number, file=copy):
                    state = open_reference(app, f"Notes/{copy}")
                    self.assertEqual(state["title"], copy)
                    type_at_end(app, word, rich=True)
                    wait_saved(app)
                    self.assertTrue(wait_until(lambda: word.encode() in read(self.path(copy))), copy)
            outputs = self.copies(f"round{number}-out", ROUNDS)
            paths = [os.path.join(folder, copy) for folder in (inputs, outputs) for copy in ROUNDS] + control
            readings = lo_properties.read_all(paths, self.profile, os.path.join(self.home, f"round{number}.json"))
            for at, copy in enumerate(ROUNDS):
                with self.subTest(round=number, file=copy):
                    was = readings[os.path.join(inputs, copy)]
                    now = without_typed(readings[os.path.join(outputs, copy)], word)
                    self.assertIsNotNone(now, f"round {number}: the typed word is not at the end")
                    self.assertEqual(differences(was, now), [])
                    if control:
                        given = without_typed(readings[os.path.join(inputs, copy)], f" Round{number - 1}")
                        self.assertIsNotNone(given, f"round {number}: last round's word is not at the end")
                        self.assertEqual(differences(readings[control[at]], given), [], f"round {number} drifted")

if __name__ == "__main__":
    unittest.main()
