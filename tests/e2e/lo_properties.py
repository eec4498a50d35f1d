"""Everything LibreOffice reads from documents, as JSON: run with a Python that has LibreOffice's
`uno` module (the system one; see `interpreter`). One soffice process serves every file given.

    lo_properties.py PROFILE OUTPUT.json FILE...

For each file: the document information, the document defaults and settings, the page style of the first
paragraph, what the document holds besides text (tables, frames, shapes, sections, notes,
bookmarks, fields) and, per paragraph, its text and every property of its property set (its
style's name, the resolved paragraph and character properties), and per text portion its text
and every property of its own property set. No property is chosen: each one the property set
info lists is read, and a value that cannot be read is recorded as such."""

import json
import os
import signal
import subprocess
import sys
import time

try:
    import uno
    from com.sun.star.beans import PropertyValue
except ImportError:  # only the parent's side (`interpreter`, `read_all`) is used then
    uno = None

DEPTH = 4


def interpreter():
    """A Python that can import LibreOffice's `uno` module: this one, else the system's."""
    if uno is not None:
        return sys.executable
    for candidate in ("/usr/bin/python3", "/usr/local/bin/python3"):
        if os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import uno"], capture_output=True).returncode == 0:
            return candidate
    raise RuntimeError("no Python with LibreOffice's uno module (install python3-uno)")


def start(paths, profile, output):
    """Starts reading `paths` with one soffice, in the background; `finish` answers the readings.
    Only one reading may use a profile at a time."""
    return subprocess.Popen([interpreter(), os.path.abspath(__file__), profile, output, *paths])


def finish(process, output, timeout=240):
    """Waits for a reading `start` began; answers {path: reading}."""
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    assert code == 0, f"reading the documents failed ({code})"
    with open(output, encoding="utf-8") as f:
        return json.load(f)


def read_all(paths, profile, output, timeout=240):
    """Reads `paths` with one soffice; answers {path: reading}."""
    return finish(start(paths, profile, output), output, timeout)


class Reader:
    def __init__(self, context):
        self.context = context
        self.reflection = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.reflection.CoreReflection", context)
        self.fields = {}

    def struct_fields(self, type_name):
        if type_name not in self.fields:
            names = []
            kind = self.reflection.forName(type_name)
            while kind is not None:
                names = [f.Name for f in kind.getFields()] + names
                supers = kind.getSuperclasses()
                kind = supers[0] if supers else None
            self.fields[type_name] = names
        return self.fields[type_name]

    def plain(self, value, depth=0):
        """A JSON value for a UNO value: structs as objects of their fields, sequences as
        lists, enums by name; an object by its name or its items when it has them."""
        if value is None or isinstance(value, (bool, int, float, str)):
            return value
        if isinstance(value, tuple):
            return [self.plain(v, depth + 1) for v in value]
        if isinstance(value, uno.Enum):
            return f"{value.typeName}.{value.value}"
        if isinstance(value, uno.Char):
            return value.value
        if isinstance(value, uno.ByteSequence):
            return value.value.hex()
        if isinstance(value, uno.Type):
            return value.typeName
        type_name = getattr(value, "typeName", None)
        if type_name is not None and not hasattr(value, "queryInterface"):
            return {name: self.plain(getattr(value, name), depth + 1) for name in self.struct_fields(type_name)}
        return self.interface(value, depth)

    def interface(self, value, depth):
        if depth >= DEPTH:
            return "<object>"
        described = {}
        if hasattr(value, "getImplementationName"):
            described["implementation"] = value.getImplementationName()
        if hasattr(value, "getName"):
            described["name"] = value.getName()
        if hasattr(value, "getString") and not hasattr(value, "createEnumeration"):
            described["string"] = value.getString()
        # Numbering rules are a list of property lists, user-defined attributes a map; other
        # objects (a paragraph, a section, a field) are told by their kind and name only.
        if hasattr(value, "getCount") and hasattr(value, "getByIndex"):
            described["items"] = [self.plain(value.getByIndex(i), depth + 1) for i in range(value.getCount())]
        elif hasattr(value, "getElementNames") and hasattr(value, "getByName"):
            described["map"] = {name: self.plain(value.getByName(name), depth + 1)
                                for name in sorted(value.getElementNames())}
        return described

    def properties(self, holder, depth=0):
        values = {}
        for prop in holder.getPropertySetInfo().getProperties():
            try:
                values[prop.Name] = self.plain(holder.getPropertyValue(prop.Name), depth)
            except Exception as error:  # an unreadable property is recorded, not skipped
                values[prop.Name] = f"<unreadable: {type(error).__name__}>"
        return values

    def paragraph(self, paragraph):
        portions = []
        for portion in iterate(paragraph.createEnumeration()):
            portions.append({"text": portion.getString(), "properties": self.properties(portion)})
        return {"text": paragraph.getString(), "properties": self.properties(paragraph), "portions": portions}

    def document(self, doc):
        info = doc.getDocumentProperties()
        information = {}
        for name in ("Author", "Generator", "CreationDate", "Title", "Subject", "Description", "Keywords",
                     "Language", "ModifiedBy", "ModificationDate", "PrintedBy", "PrintDate", "TemplateName",
                     "TemplateURL", "TemplateDate", "AutoloadURL", "AutoloadSecs", "DefaultTarget",
                     "DocumentStatistics", "EditingCycles", "EditingDuration"):
            information[name] = self.plain(getattr(info, name))
        information["UserDefinedProperties"] = self.properties(info.getUserDefinedProperties())
        body = []
        first_page_style = None
        for element in iterate(doc.getText().createEnumeration()):
            if element.supportsService("com.sun.star.text.TextTable"):
                body.append({"table": element.getName()})
                continue
            reading = self.paragraph(element)
            if first_page_style is None:
                first_page_style = reading["properties"].get("PageStyleName")
            body.append(reading)
        pages = doc.getStyleFamilies().getByName("PageStyles")
        page = self.properties(pages.getByName(first_page_style)) if first_page_style else None
        holds = {
            "tables": sorted(doc.getTextTables().getElementNames()),
            "frames": sorted(doc.getTextFrames().getElementNames()),
            "shapes": doc.getDrawPage().getCount(),
            "sections": sorted(doc.getTextSections().getElementNames()),
            "footnotes": doc.getFootnotes().getCount(),
            "endnotes": doc.getEndnotes().getCount(),
            "bookmarks": sorted(doc.getBookmarks().getElementNames()),
            "fields": sum(1 for _ in iterate(doc.getTextFields().createEnumeration())),
        }
        defaults = self.properties(doc.createInstance("com.sun.star.text.Defaults"))
        # The document's settings, where the compatibility options a word processor's head sets land.
        settings = self.properties(doc.createInstance("com.sun.star.text.DocumentSettings"))
        return {"information": information, "defaults": defaults, "settings": settings,
                "page_style": first_page_style, "page": page, "holds": holds, "paragraphs": body}


def iterate(enumeration):
    while enumeration.hasMoreElements():
        yield enumeration.nextElement()


def connect(pipe, deadline):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.25)


def main(profile, output, paths):
    pipe = f"quenfall-properties-{os.getpid()}"
    office = subprocess.Popen(
        ["soffice", f"-env:UserInstallation=file://{os.path.abspath(profile)}", "--headless", "--invisible",
         "--norestore", "--nologo", f"--accept=pipe,name={pipe};urp;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    readings = {}
    try:
        context = connect(pipe, time.monotonic() + 90)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        reader = Reader(context)
        hidden = PropertyValue(Name="Hidden", Value=True)
        for path in paths:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                               (hidden,))
            if doc is None:
                raise RuntimeError(f"LibreOffice could not open {path}")
            try:
                readings[path] = reader.document(doc)
            finally:
                doc.close(True)
        try:
            desktop.terminate()
        except Exception:  # the bridge goes down as soffice quits
            pass
        office.wait(timeout=30)
    finally:
        if office.poll() is None:
            os.killpg(office.pid, signal.SIGKILL)
            office.wait()
    with open(output, "w", encoding="utf-8") as f:
        json.dump(readings, f, ensure_ascii=False, indent=1, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
