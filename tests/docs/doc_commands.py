#!/usr/bin/env python3
"""Runs every command of the README and the guides as written, from the folder it names.

Usage: doc_commands.py SOURCE_DIR BUILD_DIR

Commands are the lines of the documents' code blocks that start with a program the project
documents (a continued line is joined to the next). The README's commands run from the
repository root, the guides' from the examples folder; `cd DIR` in a block moves the lines
after it. Each runs in a temporary copy of that layout (the examples folder copied, so no
command writes into the sources), with the programs of BUILD_DIR first on the PATH and
`build/release` standing for BUILD_DIR, and must end with its expected status within its
time. Every command must be in the table below: one that is not fails the test, so a new
command in the documents is either run here or says why it is not.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1], sys.argv[2]
documents = {"README.md": ".", "docs/configuration.md": "examples", "docs/operations.md": "examples"}
programs = ("bash", "cmake", "plugin-host", "malware-detection-plugin", "curl", "systemctl",
            "journalctl", "cd", "../build/", "build/")

# (pattern of the whole command, what to do): ("run", status) or ("skip", why).
RUN = "run"
table = [
    (r"bash scripts/demo", ("skip", "installs packages and builds the release preset (minutes)")),
    (r"bash scripts/test", ("skip", "the whole suite this test is part of; CI runs it")),
    (r"bash scripts/package", ("skip", "builds and checks the packages; CI runs it")),
    (r"bash scripts/test-windows", ("skip", "cross-builds and runs every test under Wine; CI runs it")),
    (r"bash scripts/bench", ("skip", "a measurement of minutes, not a test")),
    (r"cmake --preset release && cmake --build build/release -j2",
     ("skip", "the build of the programs this test runs")),
    (r"cmake --install build/release --prefix /usr/local", (RUN, 0)),
    (r"curl --unix-socket /tmp/plugin\.sock .*",
     ("skip", "needs a plugin serving /tmp/plugin.sock: UnixPeers tests the same exchange")),
    (r"systemctl .*|journalctl .*", ("skip", "needs systemd as the init system and the package")),
    (r"malware-detection-plugin \[.*|malware-detection-plugin Version \|.*",
     ("skip", "a synopsis, not a command")),
    (r"plugin-host --check-config /etc/malware-detection-plugin/plugin-config\.json",
     ("skip", "needs the installed package")),
    (r".*plugin-host .*--hold-after 1 --after 2s", (RUN, 1)),
    (r"(\.\./)?(build/release/tools/plugin-host/)?plugin-host .*", (RUN, 0)),
]


def commands(path):
    """(path, folder, command) for each command line of the document's code blocks."""
    folder = documents[path]
    found = []
    in_fence = in_code = False
    block_folder = folder
    previous_blank = True
    pending = ""
    for line in open(os.path.join(source, path), encoding="utf-8").read().split("\n"):
        blank = line.strip() == ""
        if line.startswith("```"):
            in_fence = not in_fence
            block_folder = folder
            continue
        # An indented block starts after a blank line and goes on while lines stay indented.
        in_code = in_fence or (line.startswith("    ") and (previous_blank or in_code))
        if not in_code and not blank:
            block_folder = folder
        previous_blank = blank
        if not in_code or blank:
            continue
        text = pending + line.strip()
        if text.endswith("\\"):
            pending = text[:-1].rstrip() + " "
            continue
        pending = ""
        text = re.sub(r"\s+#\s.*$", "", text).strip()
        if not text.startswith(programs):
            continue
        if text.startswith("cd "):
            block_folder = os.path.normpath(os.path.join(block_folder, text[3:].strip()))
            continue
        found.append((path, block_folder, text))
    return found


def classify(text):
    for pattern, action in table:
        if re.fullmatch(pattern, text):
            return action
    return None


def run(folder, text, status, scratch):
    work = os.path.join(scratch, "root")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"))
    command = re.sub(r"(\.\./)?build/release\b", build, text)
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.join(build, "tools", "plugin-host"),
                                   os.path.join(build, "src", "cmd", "plugin"), env["PATH"]])
    # An installation goes below a folder of the test's own.
    env["DESTDIR"] = os.path.join(scratch, "destdir")
    try:
        done = subprocess.run(["bash", "-c", command], cwd=os.path.join(work, folder), env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
    except subprocess.TimeoutExpired:
        return f"did not end within 120 s"
    if done.returncode != status:
        tail = "\n".join((done.stdout + done.stderr).splitlines()[-15:])
        return f"status {done.returncode}, expected {status}:\n{tail}"
    return None


failures = []
ran = skipped = 0
with tempfile.TemporaryDirectory(prefix="mdp-doc-commands-") as scratch:
    for path in documents:
        for _, folder, text in commands(path):
            action = classify(text)
            where = f"{path} ({folder}): {text}"
            if action is None:
                failures.append(f"{where}\n  not in the table of tests/docs/doc_commands.py")
                continue
            if action[0] != RUN:
                print(f"skipped: {where}: {action[1]}")
                skipped += 1
                continue
            failure = run(folder, text, action[1], scratch)
            ran += 1
            print(f"{'FAILED' if failure else 'ok'}: {where}")
            if failure:
                failures.append(f"{where}\n  {failure}")
print(f"{ran} commands run, {skipped} skipped with their reasons")
if failures:
    print("\n".join(failures))
    sys.exit(1)
if ran == 0:
    sys.exit("no command found: the documents' code blocks were not read")
