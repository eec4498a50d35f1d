"""RTF as LibreOffice reads it. `convert` runs one headless soffice over many files (each
start costs seconds); `read_document` turns the flat document LibreOffice writes into
paragraphs and runs with every property resolved through the style chain, so text that
has no span of its own is compared with the properties it really shows. A paragraph's own
font and size (those of its mark) are kept too: they set the height of an empty paragraph
and of a line break. Spaces and tabs are text; hidden runs, capitals, small capitals,
outline and shadow belong to a run's look, and spacing, line height, the right indent and
list membership to its paragraph."""

import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
}


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


def convert(paths, target, outdir, profile):
    """Converts every file in `paths` to `target` ("fodt", "rtf") with one soffice run, using
    the private profile folder `profile`; answers the output paths in the same order.
    Files of one name are not allowed (their outputs would overwrite each other)."""
    names = [os.path.splitext(os.path.basename(p))[0] for p in paths]
    assert len(set(names)) == len(names), names
    os.makedirs(outdir, exist_ok=True)
    outputs = [os.path.join(outdir, f"{name}.{target}") for name in names]
    for output in outputs:
        if os.path.exists(output):
            os.remove(output)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--convert-to", target, "--outdir", outdir, *paths],
                   check=True, capture_output=True, timeout=300)
    missing = [o for o in outputs if not os.path.exists(o)]
    assert not missing, f"soffice wrote no {missing}"
    return outputs


@dataclass(frozen=True)
class Look:
    """A run's character properties as LibreOffice resolves them."""
    font: str | None
    size: float | None
    colour: str | None
    background: str | None
    bold: bool
    italic: bool
    underline: bool
    strike: bool
    position: str | None
    hidden: bool = False
    caps: bool = False
    small_caps: bool = False
    outline: bool = False
    shadow: bool = False


@dataclass
class Paragraph:
    text: str
    align: str
    first_line: int  # twips
    left: int  # twips
    mark: tuple  # (font, size) of the paragraph itself
    runs: list = field(default_factory=list)  # [(text, Look)], equal neighbours joined
    before: int = 0  # twips
    after: int = 0  # twips
    right: int = 0  # twips
    line: tuple = (None, None, None)  # line height, at least, spacing; single spacing is None
    in_list: bool = False


TEXT_PROPERTIES = {
    "font": ("style", "font-name"), "size": ("fo", "font-size"), "colour": ("fo", "color"),
    "background": ("fo", "background-color"), "weight": ("fo", "font-weight"),
    "style": ("fo", "font-style"), "underline": ("style", "text-underline-style"),
    "strike": ("style", "text-line-through-style"), "position": ("style", "text-position"),
    "display": ("text", "display"), "transform": ("fo", "text-transform"), "variant": ("fo", "font-variant"),
    "outline": ("style", "text-outline"), "shadow": ("fo", "text-shadow"),
}
PARAGRAPH_PROPERTIES = {
    "align": ("fo", "text-align"), "first_line": ("fo", "text-indent"), "left": ("fo", "margin-left"),
    "before": ("fo", "margin-top"), "after": ("fo", "margin-bottom"), "right": ("fo", "margin-right"),
    "line_height": ("fo", "line-height"), "at_least": ("style", "line-height-at-least"),
    "line_spacing": ("style", "line-spacing"),
}
UNITS = {"in": 1440, "cm": 1440 / 2.54, "mm": 144 / 2.54, "pt": 20, "pc": 240}


def twips(length):
    if length is None:
        return 0
    found = re.fullmatch(r"(-?[\d.]+)(in|cm|mm|pt|pc)", length)
    assert found, length
    return round(float(found[1]) * UNITS[found[2]])


class Styles:
    def __init__(self, tree):
        self.named = {}
        self.defaults = {}
        for holder in ("office:styles", "office:automatic-styles"):
            for block in tree.iter(q(holder)):
                for style in block.findall("style:style", NS):
                    self.named[(style.get(q("style:family")), style.get(q("style:name")))] = style
                for style in block.findall("style:default-style", NS):
                    self.defaults[style.get(q("style:family"))] = style
        self.fonts = {face.get(q("style:name")): face.get(q("svg:font-family")).strip("'\"")
                      for face in tree.iter(q("style:font-face"))}

    def chain(self, family, name):
        """The style, its parents, then the family's default style."""
        seen = []
        while name and (family, name) in self.named and len(seen) < 50:
            style = self.named[(family, name)]
            seen.append(style)
            name = style.get(q("style:parent-style-name"))
        if family in self.defaults:
            seen.append(self.defaults[family])
        return seen

    @staticmethod
    def lookup(chain, kind, wanted):
        values = {}
        for style in chain:
            props = style.find(f"style:{kind}-properties", NS)
            if props is None:
                continue
            for key, (prefix, attr) in wanted.items():
                if key not in values and props.get(q(f"{prefix}:{attr}")) is not None:
                    values[key] = props.get(q(f"{prefix}:{attr}"))
        return values

    def look(self, values):
        size = values.get("size")
        position = values.get("position")
        background = values.get("background")
        return Look(
            font=self.fonts.get(values.get("font"), values.get("font")),
            size=float(size[:-2]) if size and size.endswith("pt") else size,
            colour=values.get("colour"),
            background=None if background in (None, "transparent") else background,
            bold=values.get("weight") in ("bold", "600", "700", "800", "900"),
            italic=values.get("style") in ("italic", "oblique"),
            underline=values.get("underline") not in (None, "none"),
            strike=values.get("strike") not in (None, "none"),
            position=None if position in (None, "0%", "0% 100%") else position,
            hidden=values.get("display") == "none",
            caps=values.get("transform") not in (None, "none"),
            small_caps=values.get("variant") == "small-caps",
            outline=values.get("outline") == "true",
            shadow=values.get("shadow") not in (None, "none"),
        )


def read_document(path):
    """The paragraphs of a flat document (.fodt) LibreOffice wrote, in order."""
    tree = ElementTree.parse(path)
    styles = Styles(tree)
    body = tree.find("office:body/office:text", NS)
    parents = {child: parent for parent in body.iter() for child in parent}

    def in_list(element):
        while element is not None:
            if element.tag == q("text:list"):
                return True
            element = parents.get(element)
        return False

    paragraphs = []
    for element in body.iter():
        if element.tag not in (q("text:p"), q("text:h")):
            continue
        chain = styles.chain("paragraph", element.get(q("text:style-name")))
        layout = styles.lookup(chain, "paragraph", PARAGRAPH_PROPERTIES)
        base = styles.lookup(chain, "text", TEXT_PROPERTIES)
        runs = []

        def add(text, values):
            if not text:
                return
            look = styles.look(values)
            if runs and runs[-1][1] == look:
                runs[-1] = (runs[-1][0] + text, look)
            else:
                runs.append((text, look))

        def walk(node, values):
            add(node.text or "", values)
            for child in node:
                if child.tag == q("text:span"):
                    own = styles.lookup(styles.chain("text", child.get(q("text:style-name"))), "text",
                                        TEXT_PROPERTIES)
                    walk(child, {**values, **own})
                elif child.tag == q("text:s"):
                    add(" " * int(child.get(q("text:c"), "1")), values)
                elif child.tag == q("text:tab"):
                    add("\t", values)
                elif child.tag == q("text:line-break"):
                    add("\n", values)
                elif child.tag == q("text:a"):
                    walk(child, values)
                add(child.tail or "", values)

        walk(element, base)
        align = layout.get("align")
        paragraphs.append(Paragraph(
            text="".join(text for text, _ in runs),
            align={None: "start", "left": "start", "right": "end"}.get(align, align),
            first_line=twips(layout.get("first_line")),
            left=twips(layout.get("left")),
            mark=(lambda look: (look.font, look.size))(styles.look(base)),
            runs=runs,
            before=twips(layout.get("before")),
            after=twips(layout.get("after")),
            right=twips(layout.get("right")),
            line=(None if layout.get("line_height") in (None, "100%", "normal") else layout.get("line_height"),
                  layout.get("at_least"), layout.get("line_spacing")),
            in_list=in_list(element),
        ))
    return paragraphs
