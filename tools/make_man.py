#!/usr/bin/env python3
"""Turns a manual page from its readable source into roff.

    make_man.py SOURCE OUTPUT VERSION

The source (packaging/man/*.txt) is plain text:

    = NAME SECTION one-line summary     the first line: the page's name, its
                                        section and the summary of NAME
    # HEADING                           a section heading (SYNOPSIS, ...)
    - TERM                              a tagged paragraph: TERM, then the
      text                              lines indented by two spaces below it
        code                            lines indented by four spaces, kept
                                        as they are (an example)
    anything else                       body text; an empty line ends a
                                        paragraph

Inside text, **bold** and *italic* mark words, and `word` is bold too (a
command or option as typed). The page's footer names Oxtavel VERSION; no date
goes in, so the same source always gives the same page.
"""
import re
import sys


def escape(text):
    """The roff escapes of plain text: backslashes, and the hyphens that
    options are written with as minus signs so that they can be searched and
    copied."""
    text = text.replace("\\", "\\e")
    return text.replace("-", "\\-")


def inline(text):
    out = []
    pos = 0
    pattern = re.compile(r"\*\*(.+?)\*\*|`(.+?)`|\*(.+?)\*")
    for m in pattern.finditer(text):
        out.append(escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escape(m.group(2)) + "\\fR")
        else:
            out.append("\\fI" + escape(m.group(3)) + "\\fR")
        pos = m.end()
    out.append(escape(text[pos:]))
    line = "".join(out)
    # A line that starts with a dot or a quote would be a request.
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def convert(source, version):
    lines = source.split("\n")
    head = re.match(r"^= (\S+) (\d) (.+)$", lines[0])
    if not head:
        raise SystemExit("the first line must be '= NAME SECTION summary'")
    name, section, summary = head.groups()
    out = ['.TH "%s" "%s" "" "Oxtavel %s" "Oxtavel Manual"' % (name.upper(), section, version),
           ".SH NAME", "%s \\- %s" % (escape(name), escape(summary))]
    state = "none"  # none, text, item, code
    code_in_item = False
    for raw in lines[1:]:
        line = raw.rstrip()
        if line.startswith("    "):
            if state != "code":
                # Inside a tagged paragraph the example keeps its indent.
                out += [".IP", ".nf"] if state == "item" else [".PP", ".RS 4", ".nf"]
                code_in_item = state == "item"
                state = "code"
            out.append(escape(line[4:]) if not line[4:].startswith((".", "'")) else "\\&" + escape(line[4:]))
            continue
        if state == "code":
            out += [".fi"] if code_in_item else [".fi", ".RE"]
            state = "item" if code_in_item else "none"
        if not line:
            if state == "text":
                state = "none"
            continue
        if line.startswith("# "):
            out.append(".SH " + line[2:].upper())
            state = "none"
        elif line.startswith("- "):
            out += [".TP", inline(line[2:])]
            state = "item"
        elif line.startswith("  ") and state == "item":
            out.append(inline(line[2:]))
        else:
            if state != "text":
                out.append(".PP")
                state = "text"
            out.append(inline(line))
    if state == "code":
        out += [".fi"] if code_in_item else [".fi", ".RE"]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        page = convert(f.read(), argv[3])
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main(sys.argv)
