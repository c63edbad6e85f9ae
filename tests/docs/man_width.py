#!/usr/bin/env python3
"""Renders each manual page as man does in an 80-column terminal and fails on any line wider
than 80 columns and on any warning of the formatter.

Usage: man_width.py PAGE...   (exit 77, skipped, without man)
"""
import os
import shutil
import subprocess
import sys
import unicodedata

if not shutil.which("man"):
    print("skipped: no man program (man-db)")
    sys.exit(77)


def columns(line):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in line)


failures = []
for page in sys.argv[1:]:
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"{page}: man ended with {done.returncode}: {done.stderr.strip()}")
        continue
    for warning in done.stderr.splitlines():
        failures.append(f"{page}: {warning}")
    lines = done.stdout.splitlines()
    wide = [(n, line) for n, line in enumerate(lines, 1) if columns(line) > 80]
    for n, line in wide:
        failures.append(f"{page}:{n}: {columns(line)} columns: {line}")
    print(f"{os.path.basename(page)}: {len(lines)} lines, {len(wide)} wider than 80 columns")
if failures:
    print("\n".join(failures))
    sys.exit(1)
