#!/usr/bin/env python3
"""Peak and average instructions per playback block with six aligned talkers.

Usage: bench/media/peak_block.py BUILD_DIR [CODEC_INDEX...]

Runs BM_IncomingSixAlignedTalkersByPhase of bench_media under callgrind for
each codec (indices of the benchmark's codec table, all ten by default) and
prints, per codec, the instructions of the costliest place in the period of
frames and blocks (the peak block), the average block, and the share of the
2.667 ms budget of a 528 MHz core (1.408 M instructions at one per cycle)
that the peak takes.
"""
import os
import re
import subprocess
import sys
import tempfile

CODECS = ["pcm48", "wavpack24", "wavpack48", "opus48", "speex16", "speex8", "speex32", "wavpack8", "pcm16", "pcm32"]
BUDGET = 528e6 * 128 / 48000


def phases(profile):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", "--threshold=100", profile],
                          capture_output=True, text=True, check=True).stdout
    result = {}
    for block in text.split("\n\n"):
        lines = [line for line in block.splitlines() if line.strip()]
        own = [line for line in lines if re.search(r"\*\s+\S+.*IncomingPhase<\d+>\(", line)]
        if not own:
            continue
        phase = int(re.search(r"IncomingPhase<(\d+)>\(", own[0]).group(1))
        total = int(own[0].split()[0].replace(",", ""))
        calls = sum(int(m.group(1).replace(",", "")) for m in
                    (re.search(r"<.*\(([\d,]+)x\)", line) for line in lines) if m)
        if calls:
            result[phase] = (total, calls)
    return result


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.join(sys.argv[1], "bench", "media", "bench_media")
    indices = [int(a) for a in sys.argv[2:]] or range(len(CODECS))
    with tempfile.TemporaryDirectory() as tmp:
        for index in indices:
            profile = os.path.join(tmp, "cg.%d" % index)
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                            "--toggle-collect=*IncomingPhase*", binary,
                            "--benchmark_filter=^BM_IncomingSixAlignedTalkersByPhase/%d/" % index],
                           capture_output=True, check=True)
            found = phases(profile)
            per_phase = {p: t / c for p, (t, c) in found.items()}
            peak_phase = max(per_phase, key=per_phase.get)
            average = sum(t for t, _ in found.values()) / sum(c for _, c in found.values())
            print("%-10s peak %9.0f Ir (place %2d, %3.0f %% of the budget), average %8.0f Ir" %
                  (CODECS[index], per_phase[peak_phase], peak_phase, 100 * per_phase[peak_phase] / BUDGET, average))
    return 0


if __name__ == "__main__":
    sys.exit(main())
