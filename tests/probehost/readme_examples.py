#!/usr/bin/env python3
"""README's probehost examples, run on the bench and compared with their
transcripts, so that the two cannot drift apart.

An example is a ```text block whose first line is "$ " and a command that
runs the build's probehost (build/native/bin/probehost; continued over lines
ending in a backslash); the lines after it are what the command prints. The examples run in order in one scratch folder (a
later one may use the flash file an earlier one wrote), with the build's
probehost and target programs in place of README's paths. Figures that come
from time (seconds, rates, the time left) are compared as "#".

    readme_examples.py --probehost PATH --programs DIR README.md [--update]

--update writes the outputs of the run into README instead of comparing.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

README_PROBEHOST = "build/native/bin/probehost"
README_PROGRAMS = "build/native/sim/programs/"
TIME_FIGURES = [
    (re.compile(r"\b\d+\.\d+ (s|KB/s)\b"), r"# \1"),
    (re.compile(r"\b\d+ min \d+ s left\b"), "# left"),
    (re.compile(r"\b\d+ s left\b"), "# left"),
]


def examples(lines):
    """(index of the first output line, index past the last, command) of each
    example."""
    found = []
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```text" and i + 1 < len(lines) and lines[i + 1].startswith("$ "):
            j = i + 1
            command = lines[j][2:]
            while command.endswith("\\"):
                j += 1
                command = command[:-1] + " " + lines[j].strip()
            end = j + 1
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            if README_PROBEHOST in command:
                found.append((j + 1, end, command))
            i = end
        i += 1
    return found


def normalised(text):
    for pattern, replacement in TIME_FIGURES:
        text = pattern.sub(replacement, text)
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probehost", required=True)
    parser.add_argument("--programs", required=True)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("readme")
    args = parser.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = examples(lines)
    if not found:
        print("readme_examples: no probehost examples in " + args.readme)
        return 1
    failures = 0
    outputs = []
    with tempfile.TemporaryDirectory(prefix="readme_examples") as scratch:
        env = dict(os.environ, PROBEHOST_STATE_DIR=os.path.join(scratch, "state"))
        env.pop("PROBESIM_FLASH_FILE", None)
        for start, end, command in found:
            line = command.replace(README_PROBEHOST, os.path.abspath(args.probehost)).replace(
                README_PROGRAMS, os.path.abspath(args.programs) + "/")
            run = subprocess.run(["bash", "-c", line + " 2>&1"], cwd=scratch, env=env,
                                 stdout=subprocess.PIPE, timeout=120)
            got = run.stdout.decode("utf-8", "replace").rstrip("\n").split("\n")
            outputs.append(got)
            want = lines[start:end]
            if [normalised(l) for l in got] != [normalised(l) for l in want]:
                failures += 1
                print("README example above line %d differs from a run of it:" % (start + 1))
                print("  $ " + command)
                for w, g in _pairs(want, got):
                    mark = " " if normalised(w) == normalised(g) else "!"
                    print("  %s README: %s\n  %s   run:    %s" % (mark, w, mark, g))
    if args.update:
        for (start, end, _), got in reversed(list(zip(found, outputs))):
            lines[start:end] = got
        with open(args.readme, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        print("readme_examples: %d example(s) written from a run" % len(found))
        return 0
    print("readme_examples: %d example(s), %d differ" % (len(found), failures))
    return 1 if failures else 0


def _pairs(a, b):
    for i in range(max(len(a), len(b))):
        yield (a[i] if i < len(a) else "<none>", b[i] if i < len(b) else "<none>")


if __name__ == "__main__":
    sys.exit(main())
