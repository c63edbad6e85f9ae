#!/usr/bin/env python3
"""Writes a manual page from a header, the guides in docs/ (when given) and a footer (when
given), so the page and the guides are one text.

Usage: man_page.py MD2MAN OUTPUT HEADER [--footer FOOTER] [DOC.md ...]

A guide's title becomes a section of the page, written in capitals. A table of a guide
becomes a definition list: its first cell is the term, the others follow with their column
names, so the page fits a terminal of 80 columns however wide the table is.
"""
import re
import subprocess
import sys


def table_as_list(rows):
    def cells(line):
        return [c.strip() for c in line.strip().strip("|").split("|")]

    names = cells(rows[0])
    out = []
    for row in rows[2:]:
        values = cells(row)
        rest = [f"{n}: {v}" if n else v for n, v in zip(names[1:], values[1:]) if v]
        out += [values[0], ": " + ("; ".join(rest) if rest else "-"), ""]
    return out


def convert(text):
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        if (lines[i].startswith("|") and i + 1 < len(lines)
                and re.fullmatch(r"\|[-:| ]+\|", lines[i + 1].strip())):
            end = i + 2
            while end < len(lines) and lines[end].startswith("|"):
                end += 1
            out += table_as_list(lines[i:end])
            i = end
            continue
        out.append(lines[i])
        i += 1
    return "\n".join(out)


args = sys.argv[1:]
md2man, output, header = args[0], args[1], args[2]
rest = args[3:]
footer = None
if rest[:1] == ["--footer"]:
    footer, rest = rest[1], rest[2:]
text = open(header, encoding="utf-8").read()
for doc in rest:
    part = open(doc, encoding="utf-8").read()
    part = re.sub(r"^# (.*)", lambda m: "# " + m.group(1).upper(), part, count=1)
    text += "\n" + convert(part)
if footer:
    text += "\n" + open(footer, encoding="utf-8").read()
with open(output + ".md", "w", encoding="utf-8") as f:
    f.write(text)
subprocess.run([md2man, "-in", output + ".md", "-out", output], check=True)
