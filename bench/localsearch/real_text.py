#!/usr/bin/env python3
"""Writes a corpus of real text from the machine's documentation, one JSON document a line.

Sources: the manual pages (roff markup dropped), the text, Markdown, HTML and change-log files
of /usr/share/doc, and its PDF files through pdftotext. Every third document is shaped as a
mail: a subject, a sender and recipients from a small table of names, a date, and paragraphs of
the text as its body. Documents are cut into chunks of about 60 words, and writing stops at the
asked number of chunks. The order of files is sorted, so two runs on one machine give the same
corpus.

    real_text.py OUT.jsonl [CHUNKS]
"""

import gzip
import html
import json
import os
import re
import subprocess
import sys

WORDS_PER_CHUNK = 60
NAMES = [
    "Marta Lindqvist", "Rui Santos", "Piotr Kowalczyk", "Ingrid Bergstrom", "Tomasz Novak",
    "Dana Whitfield", "Lena Hartman", "Joao Ferreira", "Aiko Tanaka", "Samir Haddad",
]
ROFF_ESCAPE = re.compile(r"\\(f[BIRP]|f\(..|\(..|\*\(..|\*.|s[-+]?\d|[-e&|^0 ])")
TAG = re.compile(r"<[^>]+>")
SPACE = re.compile(r"\s+")


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read(4 << 20)
    if path.endswith(".gz"):
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError):
            return b""
    return data


def man_text(path):
    out = []
    for line in read_bytes(path).decode("utf-8", "replace").splitlines():
        if line.startswith(".") or line.startswith("'"):
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] in (".SH", ".SS", ".TH", ".B", ".I", ".BR", ".IR", ".BI"):
                out.append(parts[1].replace('"', ""))
            continue
        out.append(line)
    return ROFF_ESCAPE.sub("", "\n".join(out))


def doc_text(path):
    text = read_bytes(path).decode("utf-8", "replace")
    if path.endswith((".html", ".htm", ".html.gz")):
        text = html.unescape(TAG.sub(" ", text))
    return text


def pdf_text(path):
    try:
        return subprocess.run(["pdftotext", "-q", path, "-"], capture_output=True, timeout=120,
                              check=False).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.TimeoutExpired):
        return ""


def sources():
    for root in sorted(os.listdir("/usr/share/man")) if os.path.isdir("/usr/share/man") else []:
        folder = os.path.join("/usr/share/man", root)
        if not root.startswith("man") or not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            yield "man", os.path.join(folder, name), name.split(".")[0]
    for dirpath, dirnames, filenames in os.walk("/usr/share/doc"):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                continue
            if name.endswith(".pdf"):
                yield "pdf", path, name
            elif re.search(r"(\.txt|\.md|\.html?|README|NEWS|changelog|TODO|FAQ)(\.gz)?$", name,
                           re.I):
                yield "doc", path, os.path.basename(dirpath) + " " + name


def interleaved():
    # Manual pages and the documentation folder in turn, so neither fills the corpus alone; the
    # PDF files first, as there are few of them.
    man, doc = [], []
    for item in sources():
        (man if item[0] == "man" else doc).append(item)
    doc.sort(key=lambda item: item[0] != "pdf")
    for i in range(max(len(man), len(doc))):
        if i < len(doc):
            yield doc[i]
        if i < len(man):
            yield man[i]


def main():
    out_path = sys.argv[1]
    want = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    chunks = 0
    n = 0
    with open(out_path, "w", encoding="utf-8") as out:
        for kind, path, title in interleaved():
            text = {"man": man_text, "doc": doc_text, "pdf": pdf_text}[kind](path)
            words = SPACE.sub(" ", text).strip().split(" ")
            if len(words) < 20:
                continue
            parts = [" ".join(words[i:i + WORDS_PER_CHUNK])
                     for i in range(0, len(words), WORDS_PER_CHUNK)][:150]
            parts = parts[:want - chunks]
            mail = n % 3 == 2
            rec = {
                "id": "doc%06d" % n,
                "kind": "email" if mail else "file",
                "title": ("Re: " + title) if mail else title,
                "path": path,
                "chunks": parts,
            }
            if mail:
                rec["from"] = NAMES[n % len(NAMES)]
                rec["to"] = [NAMES[(n * 7 + 3) % len(NAMES)], NAMES[(n * 3 + 1) % len(NAMES)]]
            out.write(json.dumps(rec) + "\n")
            n += 1
            chunks += len(parts)
            if chunks >= want:
                break
    print("%d documents, %d chunks" % (n, chunks), file=sys.stderr)


if __name__ == "__main__":
    main()
