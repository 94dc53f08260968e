#!/usr/bin/env python3
"""Lint: the libraries form a strict stack, and so do the layers inside one.

ZEL_LIBRARY_DIRS in the top CMakeLists.txt lists the library folders from
the bottom up; ZEL_LAYER_DIRS lists, bottom up too, the subfolders of a
library that are layers of their own (src/ui/menu under src/ui). A library's
layers sit below the files at its own root. A source may include headers of
its own layer and of the layers and folders before it, never of one after
it: the linker cannot see a header-only use, so a cycle would creep in
unseen. Each include "<dir>/<sub>/..." is matched against the longest folder
name it starts with (src/twfc is "twfc/", libraries/audio is "audio/",
src/ui/menu is "ui/menu/").

  layering.py [--root DIR]   lint the tree (exit 1 on findings)
  layering.py --self-check   check the lint itself on a planted tree
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+/)[^"/]*"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def listed_dirs(text, variable):
    m = re.search(r"set\(%s\s+(.*?)\)" % variable, text, re.S)
    if not m:
        return None
    return [line.split("#")[0].strip() for line in m.group(1).splitlines() if line.split("#")[0].strip()]


def library_dirs(root):
    """The folders and layers, bottom first: each library's layers, then the library."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    dirs = listed_dirs(text, "ZEL_LIBRARY_DIRS")
    if dirs is None:
        raise SystemExit("layering.py: no ZEL_LIBRARY_DIRS in CMakeLists.txt")
    layers = listed_dirs(text, "ZEL_LAYER_DIRS") or []
    stray = [layer for layer in layers if os.path.dirname(layer) not in dirs]
    if stray:
        raise SystemExit("layering.py: ZEL_LAYER_DIRS %s not inside a folder of ZEL_LIBRARY_DIRS" % stray)
    ordered = []
    for d in dirs:
        ordered += [layer for layer in layers if os.path.dirname(layer) == d]
        ordered.append(d)
    return ordered


def include_name(d):
    """How sources name a folder in includes: the path below src/ or libraries/."""
    return d.split("/", 1)[1] + "/" if "/" in d else d + "/"


def layer_of(path, rank):
    """The rank of the longest folder name that path starts with, or -1."""
    best, best_len = -1, 0
    for name, i in rank.items():
        if path.startswith(name) and len(name) > best_len:
            best, best_len = i, len(name)
    return best


def findings(root):
    dirs = library_dirs(root)
    rank = {include_name(d): i for i, d in enumerate(dirs)}
    layered = set(os.path.dirname(d) for d in dirs if os.path.dirname(d) in dirs)
    found = []
    for i, d in enumerate(dirs):
        top = os.path.join(root, d)
        for base, subdirs, files in os.walk(top):
            # A layer's own walk covers its files; its library's walk skips them.
            if d in layered and os.path.normpath(base) == os.path.normpath(top):
                subdirs[:] = [s for s in subdirs if os.path.join(d, s) not in dirs]
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and layer_of(m.group(1), rank) > i:
                            above = dirs[layer_of(m.group(1), rank)]
                            found.append("%s:%d: %s includes %s, which is above it in ZEL_LIBRARY_DIRS/ZEL_LAYER_DIRS" %
                                         (os.path.relpath(path, root), number, d, include_name(above)))
    return found


def self_check():
    planted = {
        "CMakeLists.txt": "set(ZEL_LIBRARY_DIRS\n  src/platform\n  src/runtime # comment\n  src/twfc\n"
                          "  libraries/audio\n  src/ui\n)\nset(ZEL_LAYER_DIRS\n  src/ui/keys\n  src/ui/menu\n)\n",
        "src/platform/paths.h": '#include "platform/clock.h"\n',
        "src/runtime/pthread.cpp": '#include "platform/clock.h"\n#include "runtime/pthread.h"\n'
                                   '#include "twfc/fctrace.h"\n',
        "src/twfc/fclogger.cpp": '#include <vector>\n#include "runtime/preport.h"\n  #  include "audio/out.h"\n',
        "libraries/audio/out.cpp": '#include "twfc/fctrace.h"\n#include "unknown/x.h"\n#include "ui/menu/m.h"\n',
        "src/ui/keys/key.cpp": '#include "audio/out.h"\n#include "ui/keys/key.h"\n#include "ui/menu/m.h"\n'
                               '#include "ui/top.h"\n',
        "src/ui/menu/m.cpp": '#include "ui/keys/key.h"\n#include "ui/menu/m.h"\n#include "ui/top.h"\n',
        "src/ui/top.cpp": '#include "ui/menu/m.h"\n#include "ui/keys/key.h"\n#include "ui/top.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in planted.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        got = sorted(line.split(": ")[0] for line in findings(root))
    want = ["libraries/audio/out.cpp:3", "src/runtime/pthread.cpp:3", "src/twfc/fclogger.cpp:3",
            "src/ui/keys/key.cpp:3", "src/ui/keys/key.cpp:4", "src/ui/menu/m.cpp:3"]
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
