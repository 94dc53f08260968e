#!/usr/bin/env python3
"""The simulated OLED's PNG is a valid PNG to an independent checker.

Usage: pngcheck_test.py SNAPSHOT_PROGRAM PNGCHECK
"""
import os
import shlex
import subprocess
import sys
import tempfile


def main():
    snapshot, pngcheck = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="zel-oled-") as root:
        os.makedirs(os.path.join(root, "run"))
        subprocess.run(shlex.split(os.environ.get("ZEL_TEST_EMULATOR", "")) + [snapshot, root], check=True)
        png = os.path.join(root, "run", "oled0.png")
        result = subprocess.run([pngcheck, "-v", png], capture_output=True, text=True)
        print(result.stdout)
        if result.returncode != 0 or "512 x 256" not in result.stdout:
            print("pngcheck refused the picture", file=sys.stderr)
            return 1
        with open(os.path.join(root, "run", "oled0.pbm"), "rb") as f:
            pbm = f.read()
        if not pbm.startswith(b"P4\n128 64\n") or len(pbm) != len(b"P4\n128 64\n") + 1024:
            print("bad PBM", file=sys.stderr)
            return 1
        with open(os.path.join(root, "run", "oled0.state")) as f:
            state = f.read()
        if "orientation=normal" not in state or "frame=1" not in state:
            print("bad state: " + state, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
