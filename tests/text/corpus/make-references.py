#!/usr/bin/env python3
"""Makes the reference text <file>.ref.txt (UTF-8) of every corpus file, once,
by hand; CI only reads the results. Needs the Debian packages antiword (and
catdoc) and unrtf; OpenDocument, HTML, XML and plain text are read with
Python's standard parsers.

    python3 make-references.py            # every file without a reference
    python3 make-references.py --force    # all of them again
"""
import html
import html.parser
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The true encoding of the files whose name says it (see README.md).
ENCODING_BY_PREFIX = {
    "cp1251-": "cp1251", "koi8r-": "koi8_r", "cp866-": "cp866", "maccyr-": "mac_cyrillic",
    "iso88595-": "iso8859_5", "utf8-": "utf-8", "utf8sig-": "utf-8-sig", "utf16le-": "utf-16-le",
    "utf16-": "utf-16", "ibm855-": "cp855", "latin1-": "latin_1", "latin2-": "iso8859_2",
}


# Tags that sit inside words: their ends are no word break.
INLINE = {"a", "abbr", "acronym", "b", "bdi", "bdo", "big", "cite", "code", "del", "dfn", "em", "font", "i",
          "ins", "kbd", "mark", "nobr", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "sup",
          "tt", "u", "var", "wbr"}


class TextOfHtml(html.parser.HTMLParser):
    """The text a browser shows: no script, style or head elements."""

    def __init__(self, body_only=False):
        super().__init__(convert_charrefs=True)
        self.parts, self.skip, self.body_only, self.in_body = [], 0, body_only, not body_only

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "title" if self.body_only else "-"):
            self.skip += 1
        if tag == "body":
            self.in_body = True
        if tag not in INLINE:
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("script", "style", "title" if self.body_only else "-"):
            self.skip = max(0, self.skip - 1)
        if tag not in INLINE:
            self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip and self.in_body:
            self.parts.append(data)


def html_text(text, body_only=False):
    p = TextOfHtml(body_only)
    p.feed(text)
    p.close()
    return "".join(p.parts)


TEXT_NS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
# OpenDocument elements that sit inside words: their ends are no word break.
ODF_INLINE = {"span", "a", "bookmark", "bookmark-start", "bookmark-end", "soft-page-break", "reference-mark",
              "reference-mark-start", "reference-mark-end", "change-start", "change-end", "change"}


def odf_text(element, parts):
    ns, _, local = element.tag[1:].partition("}") if element.tag.startswith("{") else ("", "", element.tag)
    if ns == TEXT_NS and local == "s":
        parts.append(" " * int(element.get("{%s}c" % TEXT_NS, "1")))
    elif ns == TEXT_NS and local == "tab":
        parts.append("\t")
    elif ns == TEXT_NS and local == "line-break":
        parts.append("\n")
    if element.text:
        parts.append(element.text)
    for child in element:
        odf_text(child, parts)
        if child.tail:
            parts.append(child.tail)
    if not (ns == TEXT_NS and local in ODF_INLINE):
        parts.append(" ")


def declared_encoding(raw):
    if raw.startswith(b"\xef\xbb\xbf"):
        return "utf-8-sig"
    if raw.startswith(b"\xff\xfe") or raw.startswith(b"\xfe\xff"):
        return "utf-16"
    m = re.search(rb"""(?:charset|encoding)\s*=\s*["']?([A-Za-z0-9_.:-]+)""", raw[:4096], re.I)
    if m:
        return m.group(1).decode("ascii").lower()
    try:
        raw.decode("utf-8")
        return "utf-8"
    except UnicodeDecodeError:
        return "cp1252"


def decode(name, raw):
    for prefix, encoding in ENCODING_BY_PREFIX.items():
        if name.startswith(prefix):
            return raw.decode(encoding, errors="replace")
    return raw.decode(declared_encoding(raw), errors="replace")


def reference(path):
    name = os.path.basename(path)
    ext = os.path.splitext(name)[1].lower()
    if ext == ".doc":
        # antiword leaves out field codes; it wants the stream names in their
        # usual letter case, so a file that spells them otherwise goes to catdoc.
        done = subprocess.run(["antiword", "-m", "UTF-8.txt", "-w", "0", path], capture_output=True)
        if done.returncode != 0:
            done = subprocess.run(["catdoc", "-d", "utf-8", "-w", path], capture_output=True, check=True)
        return done.stdout.decode("utf-8", errors="replace")
    if ext == ".rtf":
        out = subprocess.run(["unrtf", "--html", path], capture_output=True, check=True).stdout
        return html_text(out.decode("utf-8", errors="replace"), body_only=True)
    if ext == ".odt":
        parts = []
        with zipfile.ZipFile(path) as odt:
            odf_text(ET.fromstring(odt.read("content.xml")), parts)
        return "".join(parts)
    raw = open(path, "rb").read()
    text = decode(name, raw)
    if ext in (".htm", ".html"):
        return html_text(text)
    if ext == ".xml":
        text = re.sub(r"^\ufeff?\s*<\?xml[^>]*\?>", "", text)
        # RSS feeds use HTML's named entities without declaring them.
        text = re.sub(r"&([A-Za-z][A-Za-z0-9]*);",
                      lambda m: m.group(0) if m.group(1) in ("amp", "lt", "gt", "quot", "apos")
                      else html.unescape(m.group(0)), text)
        return " ".join(ET.fromstring(text).itertext())
    return text


def main():
    force = "--force" in sys.argv
    for folder in sorted(os.listdir(HERE)):
        folder = os.path.join(HERE, folder)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".ref.txt"):
                continue
            path = os.path.join(folder, name)
            target = path + ".ref.txt"
            if os.path.exists(target) and not force:
                continue
            with open(target, "w", encoding="utf-8") as out:
                out.write(reference(path))
            print(target)


if __name__ == "__main__":
    main()
