#!/usr/bin/env python3
"""Lint: the libraries form a strict stack.

ZEL_LIBRARY_DIRS in the top CMakeLists.txt lists the library folders from
the bottom up. A source of one folder may include headers of its own folder
and of the folders before it, never of a folder after it: the linker cannot
see a header-only use, so a cycle would creep in unseen. Each include
"<dir>/..." is matched against the folders' names (src/twfc is "twfc/",
libraries/audio is "audio/").

  layering.py [--root DIR]   lint the tree (exit 1 on findings)
  layering.py --self-check   check the lint itself on a planted tree
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def library_dirs(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"set\(ZEL_LIBRARY_DIRS\s+(.*?)\)", text, re.S)
    if not m:
        raise SystemExit("layering.py: no ZEL_LIBRARY_DIRS in CMakeLists.txt")
    return [line.split("#")[0].strip() for line in m.group(1).splitlines() if line.split("#")[0].strip()]


def findings(root):
    dirs = library_dirs(root)
    rank = {os.path.basename(d): i for i, d in enumerate(dirs)}
    found = []
    for i, d in enumerate(dirs):
        top = os.path.join(root, d)
        for base, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and rank.get(m.group(1), -1) > i:
                            found.append("%s:%d: %s includes %s/, which is above it in ZEL_LIBRARY_DIRS" %
                                         (os.path.relpath(path, root), number, d, m.group(1)))
    return found


def self_check():
    planted = {
        "CMakeLists.txt": "set(ZEL_LIBRARY_DIRS\n  src/platform\n  src/runtime # comment\n  src/twfc\n"
                          "  libraries/audio\n)\n",
        "src/platform/paths.h": '#include "platform/clock.h"\n',
        "src/runtime/pthread.cpp": '#include "platform/clock.h"\n#include "runtime/pthread.h"\n'
                                   '#include "twfc/fctrace.h"\n',
        "src/twfc/fclogger.cpp": '#include <vector>\n#include "runtime/preport.h"\n  #  include "audio/out.h"\n',
        "libraries/audio/out.cpp": '#include "twfc/fctrace.h"\n#include "unknown/x.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in planted.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        got = sorted(line.split(": ")[0] for line in findings(root))
    want = ["src/runtime/pthread.cpp:3", "src/twfc/fclogger.cpp:3"]
    if got != want:
        print("layering.py self-check: reported %s, expected %s" % (got, want))
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()
    if args.self_check:
        return self_check()
    found = findings(os.path.abspath(args.root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
