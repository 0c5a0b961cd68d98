#!/usr/bin/env python3
"""Writes the program's two RTF documents from their readable sources.

    make_documents.py                write resources/documents/139.rtf and 140.rtf
    make_documents.py --check        exit 1 unless both files are what would be written

Sources (tools/documents/*.txt) are plain text, one paragraph per block of
lines separated by an empty line:

    # Title               centred title, large, bold, in the heading colour
    ## Heading            section heading, bold, in the heading colour
    ### Subheading        smaller bold heading
    - item                bulleted paragraph (later lines of the item indented)
    > note                indented note in italics, in the note colour
    anything else         body text

Inside a paragraph, <b>...</b>, <i>...</i> and <u>...</u> mark bold, italic
and underlined text, <key>...</key> a command or key (bold, in the command
colour). Characters of code page 1252 are written as \\'hh, every other
character outside ASCII as \\uN with an ASCII stand-in.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(ROOT, "tools", "documents")
OUTPUT = os.path.join(ROOT, "resources", "documents")

DOCUMENTS = [
    ("welcome.txt", "139.rtf", "Oxtavel Welcome"),
    ("documentation.txt", "140.rtf", "Oxtavel Documentation"),
]

# Colour table entries: 1 headings, 2 notes, 3 commands and keys.
COLOURS = [(0, 51, 128), (153, 0, 0), (0, 96, 48)]

# Paragraph kinds: paragraph properties, then the run's base properties.
STYLES = {
    "title": (r"\qc\sb60\sa200", r"\fs36\b\cf1"),
    "heading": (r"\sb280\sa80", r"\fs28\b\cf1"),
    "subheading": (r"\sb180\sa60", r"\fs22\b"),
    "body": (r"\sa120", r"\fs20"),
    "bullet": (r"\li400\fi-260\tx400\sa60", r"\fs20"),
    "note": (r"\li400\ri400\sb60\sa140", r"\fs20\i\cf2"),
}

FALLBACKS = {"\u2011": "-", "\u2192": ">", "\u2190": "<", "\u2212": "-"}

TAG = re.compile(r"<(/?)(b|i|u|key)>")


def escape(text):
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ch == "\u00a0":
            out.append("\\~")
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            try:
                byte = ch.encode("cp1252")
                out.append("\\'%02x" % byte[0])
            except UnicodeEncodeError:
                code = ord(ch)
                if code > 0xFFFF:
                    raise SystemExit("character outside the basic plane: %r" % ch)
                if code > 0x7FFF:
                    code -= 0x10000
                out.append("\\u%d%s" % (code, FALLBACKS.get(ch, "?")))
    return "".join(out)


def inline(text, where):
    """Text with its tags as RTF groups."""
    out = []
    open_tags = []
    pos = 0
    for m in TAG.finditer(text):
        out.append(escape(text[pos:m.start()]))
        pos = m.end()
        closing, name = m.group(1), m.group(2)
        if closing:
            if not open_tags or open_tags[-1] != name:
                raise SystemExit("%s: </%s> does not close an open tag" % (where, name))
            open_tags.pop()
            out.append("}")
        else:
            open_tags.append(name)
            out.append({"b": r"{\b ", "i": r"{\i ", "u": r"{\ul ", "key": r"{\b\cf3 "}[name])
    out.append(escape(text[pos:]))
    if open_tags:
        raise SystemExit("%s: <%s> is not closed" % (where, open_tags[-1]))
    return "".join(out)


def paragraphs(source, name):
    blocks = []
    current = []
    for line in source.splitlines():
        if not line.strip():
            if current:
                blocks.append(current)
            current = []
            continue
        if current and line.startswith("- ") and current[0].startswith("- "):
            blocks.append(current)
            current = []
        current.append(line)
    if current:
        blocks.append(current)
    for number, lines in enumerate(blocks, 1):
        first = lines[0]
        text = " ".join(l.strip() for l in lines)
        where = "%s, paragraph %d" % (name, number)
        for prefix, kind in (("### ", "subheading"), ("## ", "heading"), ("# ", "title"),
                             ("- ", "bullet"), ("> ", "note")):
            if first.startswith(prefix):
                yield kind, text[len(prefix):].strip(), where
                break
        else:
            yield "body", text, where


def render(source, name, title):
    out = [r"{\rtf1\ansi\ansicpg1252\deff0",
           r"{\fonttbl{\f0\fswiss\fcharset0 Sans;}}",
           "{\\colortbl;" + "".join(r"\red%d\green%d\blue%d;" % c for c in COLOURS) + "}",
           r"{\*\generator tools/make_documents.py;}",
           r"{\info{\title " + escape(title) + "}}",
           r"\uc1"]
    body = []
    previous = None
    for kind, text, where in paragraphs(source, name):
        para, chars = STYLES[kind]
        # A list ends with the space a paragraph has below it.
        if previous == "bullet" and kind in ("body", "note"):
            para = r"\sb80" + para
        previous = kind
        lead = r"\bullet\tab " if kind == "bullet" else ""
        body.append(r"\pard%s\plain%s %s%s" % (para, chars, lead, inline(text, where)))
    out.append("\\par\n".join(body))
    return "\n".join(out) + "}\n"


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        raise SystemExit(__doc__)
    stale = False
    for source_name, output_name, title in DOCUMENTS:
        with open(os.path.join(SOURCES, source_name), encoding="utf-8") as f:
            rtf = render(f.read(), source_name, title).encode("ascii")
        path = os.path.join(OUTPUT, output_name)
        if check:
            with open(path, "rb") as f:
                if f.read() != rtf:
                    print("%s is not what %s gives" % (path, source_name))
                    stale = True
            continue
        with open(path, "wb") as f:
            f.write(rtf)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
