#!/usr/bin/env python3
"""Session messages per second over a call's HDLC data link.

Usage: bench/hdlc/link_rate.py PATH_TO_OXPCALL [MESSAGES]

Two oxpcall instances on 127.0.0.1 bring up a call with its data link; the
caller queues MESSAGES session messages (1000 by default) at once from its
standard input. The listener's "rx" lines are time-stamped as they arrive;
the rate is the messages after the first divided by the time from the
first to the last. Every message must arrive, each once and in the order
sent. The link can carry one I-frame per audio cycle of the simulated
headset (128 samples at 48 kHz: 2.667 ms, 375 per second).
"""
import os
import socket
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    oxpcall = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    port = free_port()
    listener = subprocess.Popen([oxpcall, "--listen", "127.0.0.1:%d" % port, "--duration", "0", "--wait", "30",
                                 "--data"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    ready = threading.Event()
    established = threading.Event()

    def watch_listener_errors():
        for line in listener.stderr:
            if "listening on" in line:
                ready.set()
            if "call established" in line:
                established.set()
        ready.set()

    threading.Thread(target=watch_listener_errors, daemon=True).start()
    if not ready.wait(30):
        print("listener never got ready", file=sys.stderr)
        return 1
    arrivals = []
    done = threading.Event()

    def read_listener():
        for line in listener.stdout:
            if line.startswith("rx "):
                arrivals.append((time.monotonic(), line[3:].strip()))
                if len(arrivals) == count:
                    done.set()
        done.set()

    threading.Thread(target=read_listener, daemon=True).start()
    lines = "".join("1050 CSxMsg1x4 %d\n" % n for n in range(count))
    # The caller hangs up itself once every message had time to cross.
    caller = subprocess.Popen([oxpcall, "--call", "127.0.0.1:%d" % port, "--data", "--duration", "30"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    caller.stdin.write(lines)
    caller.stdin.close()
    done.wait(60)
    caller.terminate()
    caller.wait(30)
    listener.wait(30)
    expected = ["1050 CSxMsg1x4 %d" % n for n in range(count)]
    received = [text for _, text in arrivals]
    in_order = received == expected
    rate = (len(arrivals) - 1) / (arrivals[-1][0] - arrivals[0][0]) if len(arrivals) > 1 else 0.0
    gaps = sorted(b[0] - a[0] for a, b in zip(arrivals, arrivals[1:]))
    median_ms = 1000 * gaps[len(gaps) // 2] if gaps else 0.0
    print("%d of %d messages arrived%s; %.0f messages/s, median gap %.2f ms" %
          (len(arrivals), count, ", each once, in order" if in_order else ", LOST OR REORDERED", rate, median_ms))
    return 0 if in_order else 1


if __name__ == "__main__":
    sys.exit(main())
