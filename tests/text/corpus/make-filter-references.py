#!/usr/bin/env python3
"""Makes the reference text <file>.ref.txt (UTF-8) of every spreadsheet,
presentation and mail message of the corpus (folders xls, ppt, eml), once, by
hand; CI only reads the results. Needs the Debian package catdoc (xls2csv,
catppt); mail is read with Python's standard email package.

    python3 make-filter-references.py            # every file without a reference
    python3 make-filter-references.py --force    # all of them again
"""
import email
import email.policy
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from importlib import import_module

HERE = os.path.dirname(os.path.abspath(__file__))
html_text = import_module("make-references").html_text


def has_letter(word):
    return any(c.isalpha() for c in word)


def spreadsheet(path):
    # xls2csv shows a number in its cell's format (a date, a percentage, a
    # currency), the filters the value itself: only words with a letter are
    # compared.
    out = subprocess.run(["xls2csv", "-d", "utf-8", "-q", "0", "-c", "\t", path], capture_output=True,
                         check=False).stdout.decode("utf-8", "replace")
    return " ".join(w for w in re.split(r"\s+", out) if has_letter(w))


def presentation(path):
    return subprocess.run(["catppt", "-d", "utf-8", path], capture_output=True,
                          check=False).stdout.decode("utf-8", "replace")


def message(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    parts = []

    def walk(m):
        for name in ("From", "To", "Cc", "Subject", "Date", "Newsgroups"):
            if m[name] is not None:
                parts.append(str(m[name]))
        for part in m.walk():
            if part.get_content_type() == "message/rfc822":
                continue
            if part.get_content_maintype() == "text":
                try:
                    body = part.get_content()
                except (LookupError, UnicodeError):
                    body = part.get_payload(decode=True).decode("latin-1")
                parts.append(html_text(body) if part.get_content_subtype() == "html" else body)

    walk(msg)
    for part in msg.walk():
        if part.get_content_type() == "message/rfc822":
            for inner in part.iter_parts():
                for name in ("From", "To", "Cc", "Subject", "Date"):
                    if inner[name] is not None:
                        parts.append(str(inner[name]))
    return "\n".join(parts)


READERS = {"xls": spreadsheet, "ppt": presentation, "eml": message}


def main():
    force = "--force" in sys.argv
    for folder, reader in READERS.items():
        for name in sorted(os.listdir(os.path.join(HERE, folder))):
            if name.endswith(".ref.txt"):
                continue
            path = os.path.join(HERE, folder, name)
            ref = path + ".ref.txt"
            if os.path.exists(ref) and not force:
                continue
            with open(ref, "w", encoding="utf-8") as f:
                f.write(reader(path))
            print(ref)


if __name__ == "__main__":
    main()
