#!/usr/bin/env python3
"""The worst single playback block of six talkers, block by block.

Usage: bench/media/worst_block.py BUILD_DIR [CODEC_INDEX...]

Runs BM_PlayoutBlocks of bench_media under callgrind for each codec (indices
0 to 4 of the benchmark's codec table: pcm48, wavpack24, wavpack48, opus48,
speex16) and each case (start: six new talkers whose first frames arrive in
one block; resume: six talkers resuming together after a pause; join: six
talkers joining one by one). Only TalkersBlock (the frames received in the
block and the mix of one playback block) is counted, and the counts are
dumped after every block, so each of the 1500 blocks is measured apart.
Prints the worst single block and the 99.9th percentile, with their share of
the 2.667 ms budget of a 528 MHz core (1.408 M instructions at one per
cycle), beside the costliest place in the period of peak_block.py (blocks
averaged per place, six talkers arriving aligned). The decoder thread's work
between blocks is its own and not counted.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peak_block  # noqa: E402

CODECS = peak_block.CODECS[:5]
CASES = ["start", "resume", "join"]
BUDGET = peak_block.BUDGET


def block_counts(binary, codec, case, tmp):
    for old in glob.glob(os.path.join(tmp, "cg*")):
        os.remove(old)
    out = os.path.join(tmp, "cg")
    # Symbols bound at start: a lazy binding would count in the first block
    # that calls a library function.
    env = dict(os.environ, LD_BIND_NOW="1")
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=*media_bench::TalkersBlock*",
                    "--callgrind-out-file=" + out, binary,
                    "--benchmark_filter=^BM_PlayoutBlocks/%d/%d/" % (codec, case)],
                   capture_output=True, check=True, env=env)
    counts = []
    for path in glob.glob(out + ".*"):
        with open(path) as f:
            for line in f:
                if line.startswith("totals:"):
                    counts.append(int(line.split()[1]))
                    break
    return sorted(counts)


def peak_place(binary, codec, tmp):
    profile = os.path.join(tmp, "peak.%d" % codec)
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                    "--toggle-collect=*IncomingPhase*", binary,
                    "--benchmark_filter=^BM_IncomingSixAlignedTalkersByPhase/%d/" % codec],
                   capture_output=True, check=True)
    found = peak_block.phases(profile)
    return max(t / c for t, c in found.values())


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.join(sys.argv[1], "bench", "media", "bench_media")
    indices = [int(a) for a in sys.argv[2:]] or range(len(CODECS))
    print("%-10s %-7s %6s %11s %6s %11s %6s %13s" %
          ("codec", "case", "blocks", "worst", "%", "99.9th", "%", "peak place"))
    with tempfile.TemporaryDirectory() as tmp:
        for index in indices:
            place = peak_place(binary, index, tmp)
            for case, name in enumerate(CASES):
                counts = block_counts(binary, index, case, tmp)
                worst = counts[-1]
                p999 = counts[min(len(counts) - 1, int(len(counts) * 0.999))]
                print("%-10s %-7s %6d %11d %5.0f%% %11d %5.0f%% %8.0f (%2.0f%%)" %
                      (CODECS[index], name, len(counts), worst, 100 * worst / BUDGET, p999, 100 * p999 / BUDGET,
                       place, 100 * place / BUDGET))
                sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
