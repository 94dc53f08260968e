#!/usr/bin/env python3
"""Instructions per call of functions in a callgrind profile.

Usage: tools/callgrind_per_call.py CALLGRIND_OUT FUNCTION...

For each function name (matched as a substring of callgrind's function
names), prints its inclusive instruction count divided by the number of
calls to it, from `callgrind_annotate --inclusive=yes --tree=caller`.
Benchmarks report time on a loaded machine; instruction counts are stable.
"""
import re
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", sys.argv[1]],
                          capture_output=True, text=True, check=True).stdout
    blocks = text.split("\n\n")
    for name in sys.argv[2:]:
        calls = 0
        total = None
        for block in blocks:
            lines = [line for line in block.splitlines() if line.strip()]
            own = [line for line in lines if re.search(r"\*\s+\S*:" + re.escape(name) + r"\(", line)]
            if not own:
                continue
            total = int(own[0].split()[0].replace(",", ""))
            calls = 0
            for line in lines:
                m = re.search(r"<.*\(([\d,]+)x\)", line)
                if m:
                    calls += int(m.group(1).replace(",", ""))
            break
        if total is None or calls == 0:
            print(f"{name}: not found")
        else:
            print(f"{name}: {total / calls:,.0f} Ir per call ({calls} calls)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
