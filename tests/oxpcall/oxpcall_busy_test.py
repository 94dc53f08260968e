#!/usr/bin/env python3
"""oxpcall keeps to its one call: a listener in a call denies every further
NEW that carries its key, stays in its call and exits cleanly (no call left
behind, no leak report under a sanitised build); and its help lists exactly
the codec rates it accepts.

usage: oxpcall_busy_test.py PATH_TO_OXPCALL
"""
import os
import re
import select
import shlex
import socket
import struct
import subprocess
import sys
import unittest

# The two-instance test's process wrapper serves here too.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oxpcall_test  # noqa: E402
from oxpcall_test import Instance, free_port  # noqa: E402

OXPCALL = None
SYSTEM_KEY = b"3B9E6C0D51A8F2473CE0B6195D8A24F7"
TYPE_CONTROL, TYPE_CALL_CONTROL = 6, 4
NEW, HANGUP = 1, 5
ANSWER = 4
IE_USERNAME, IE_FORMAT, IE_CAUSE, IE_PROVISIONING, IE_SAMPLINGRATE, IE_KEY_TOKEN = 6, 9, 22, 29, 41, 44


def ie(kind, value):
    return bytes([kind, len(value)]) + value


def new_frame(src):
    """A NEW for 16 ms PCM packets at 48 kHz with the system's key."""
    header = struct.pack(">HHHIBBBB", 0x8000 | src, 0, 0x8000 | src, src, 1, 1, TYPE_CONTROL, NEW)
    return (header + ie(IE_FORMAT, struct.pack(">I", 0x0040)) + ie(IE_USERNAME, b"intruder") +
            ie(IE_KEY_TOKEN, SYSTEM_KEY) + ie(IE_SAMPLINGRATE, struct.pack("<H", 48000)) +
            ie(IE_PROVISIONING, struct.pack("<HHH", 768, 768, 16)))


class OxpcallBusyTest(unittest.TestCase):
    def test_a_listener_in_a_call_denies_further_callers_and_exits_clean(self):
        port = free_port()
        listener = Instance(["--listen", "127.0.0.1:%d" % port, "--duration", "0", "--wait", "30"])
        self.assertTrue(listener.ready.wait(30))
        caller = Instance(["--call", "127.0.0.1:%d" % port, "--duration", "4"])
        self.assertTrue(listener.established.wait(30))

        answers = denials = 0
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as intruder:
            intruder.bind(("127.0.0.1", 0))
            for src in range(1, 301):
                intruder.sendto(new_frame(src), ("127.0.0.1", port))
            while select.select([intruder], [], [], 1.0)[0]:
                reply = intruder.recv(4096)
                if len(reply) < 14:
                    continue
                kind, sub = reply[12], reply[13]
                answers += (kind, sub) == (TYPE_CALL_CONTROL, ANSWER)
                denials += (kind, sub) == (TYPE_CONTROL, HANGUP) and b"Call Denied" in reply

        crc, cout, cerr = caller.finish()
        lrc, lout, lerr = listener.finish()
        self.assertEqual(answers, 0, "a second caller was answered")
        self.assertGreater(denials, 0, lerr)
        # The first call went on undisturbed and ended as it should.
        self.assertEqual(crc, 0, cerr)
        self.assertIn("ended-local", cout[-1])
        self.assertEqual(lrc, 0, lerr)
        self.assertIn("ended-remote", lout[-1])
        self.assertNotIn("LeakSanitizer", lerr)

    def test_help_lists_exactly_the_codec_rates_that_are_accepted(self):
        help_text = subprocess.run(OXPCALL + ["--help"], capture_output=True, text=True, check=True).stdout
        listed = {}
        for line in help_text.splitlines():
            m = re.match(r"^\s{20,}(pcm|wavpack|speex|opus)\s+([0-9, ]+)$", line)
            if m:
                listed[m.group(1)] = {int(r) for r in m.group(2).split(",")}
        self.assertEqual(set(listed), {"pcm", "wavpack", "speex", "opus"}, help_text)
        candidates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}
        for codec, rates in listed.items():
            for rate in sorted(candidates | rates):
                with self.subTest(codec=codec, rate=rate):
                    # A missing file stops a run whose options passed, before the network.
                    result = subprocess.run(
                        OXPCALL + ["--call", "127.0.0.1:9", "--codec", "%s/%d" % (codec, rate), "--play",
                                   "/nonexistent/oxpcall.wav"], capture_output=True, text=True)
                    self.assertEqual(result.returncode, 2)
                    refused = "has no audio" in result.stderr
                    self.assertEqual(refused, rate not in rates, result.stderr)


if __name__ == "__main__":
    OXPCALL = shlex.split(os.environ.get("ZEL_TEST_EMULATOR", "")) + [sys.argv.pop(1)]
    oxpcall_test.OXPCALL = OXPCALL
    unittest.main()
