#!/usr/bin/env python3
"""oxpcall end to end: two instances on 127.0.0.1.

A tone sent one way arrives at its pitch and level for every codec row that
carries audio (sox measures it); session messages typed into one instance
arrive at the other and print the same; a call nobody answers ends with the
engine's own time-out reason; bad input exits 2 with a clear error.

usage: oxpcall_test.py PATH_TO_OXPCALL
"""
import concurrent.futures
import math
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

# The command that runs oxpcall: the program, behind the cross build's
# emulator (qemu-arm) when there is one.
OXPCALL = None
TONE_HZ = 1000
TONE_AMPLITUDE = 8000
TONE_RMS = TONE_AMPLITUDE / math.sqrt(2) / 32768  # sox's RMS amplitude of the sent tone
CALL_SECONDS = 3


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Instance:
    """One oxpcall process; its stderr is collected by a thread so that the
    test can wait for the listener to be ready without sleeping."""

    def __init__(self, args, stdin_text=None):
        self.proc = subprocess.Popen(
            OXPCALL + args,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.stderr_lines = []
        self.ready = threading.Event()  # listening
        self.established = threading.Event()
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()
        self.stdin_text = stdin_text

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line)
            if "listening on" in line:
                self.ready.set()
            if "call established" in line:
                self.established.set()
        self.ready.set()
        self.established.set()

    def finish(self, timeout=60):
        # stderr belongs to the reader thread; only stdin and stdout here.
        try:
            if self.stdin_text:
                self.proc.stdin.write(self.stdin_text)
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        out = self.proc.stdout.read()
        self.proc.stdout.close()
        self.proc.wait(timeout=timeout)
        self.reader.join(timeout=5)
        self.proc.stderr.close()
        return self.proc.returncode, out.splitlines(), "".join(self.stderr_lines)


def call_pair(listener_args, caller_args, caller_stdin=""):
    port = free_port()
    listener = Instance(["--listen", "127.0.0.1:%d" % port, "--duration", "0", "--wait", "30"] + listener_args)
    if not listener.ready.wait(30):
        raise AssertionError("listener never got ready")
    caller = Instance(["--call", "127.0.0.1:%d" % port] + caller_args, caller_stdin)
    c = caller.finish()
    l = listener.finish()
    return c, l


def summary(lines):
    assert lines and lines[-1].startswith("oxpcall: "), lines
    return lines[-1]


def recorded_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def sox_window(path, start, length, *effects):
    result = subprocess.run(
        ["sox", path, "-n", "trim", "%.3f" % start, "%.3f" % length] + list(effects),
        capture_output=True, text=True, check=True)
    return result.stderr


def tone_measures(path):
    """Peak frequency and the share of the power within 250 Hz of it over
    1.2 s near the end of the recording (past the jitter buffer's fill,
    before the hang-up), and the median RMS level of its 0.2 s blocks: a
    machine busy with other tests may delay a packet or two, and a gap must
    not pass for a codec that loses level."""
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 48000)
        seconds = w.getnframes() / w.getframerate()
    assert seconds > 1.8, "only %.2f s recorded" % seconds
    start = seconds - 1.4
    levels = []
    for block in range(6):
        stat = sox_window(path, start + 0.2 * block, 0.2, "stat")
        levels.append(float(re.search(r"RMS\s+amplitude:\s+([0-9.]+)", stat).group(1)))
    rms = sorted(levels)[len(levels) // 2]
    spectrum = []
    for line in sox_window(path, start, 1.2, "stat", "-freq").splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                spectrum.append((float(parts[0]), float(parts[1])))
            except ValueError:
                pass
    peak = max(spectrum, key=lambda fp: fp[1])[0]
    total = sum(p for _, p in spectrum)
    near = sum(p for f, p in spectrum if abs(f - peak) <= 250)
    return peak, near / total, rms


# Every codec row that carries audio, with the share of the tone's level it
# must keep (the lossy codecs lose some) and how far its peak may stray
# (narrowband Speex models a pure tone a few tens of Hz off).
CODEC_ROWS = [
    ("pcm/8000", 0.95, 25), ("pcm/16000", 0.95, 25), ("pcm/32000", 0.95, 25), ("pcm/48000", 0.95, 25),
    ("wavpack/8000", 0.95, 25), ("wavpack/16000", 0.95, 25), ("wavpack/32000", 0.95, 25),
    ("wavpack/48000", 0.95, 25),
    ("speex/8000", 0.5, 60), ("speex/16000", 0.6, 25), ("speex/32000", 0.6, 25),
    ("opus/48000", 0.8, 25),
]
# The 24 kHz rows convert the rate by 2 both ways: a separate test, so that
# a fault of the rate conversion shows under its own name.
RESAMPLED_ROWS = [("pcm/24000", 0.95, 25), ("wavpack/24000", 0.95, 25)]


class OxpcallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="oxpcall-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def send_tone(self, codec):
        record = os.path.join(self.tmp, codec.replace("/", "_") + ".wav")
        (crc, cout, cerr), (lrc, lout, lerr) = call_pair(
            ["--record", record],
            ["--codec", codec, "--tone", "%d:%d" % (TONE_HZ, TONE_AMPLITUDE), "--duration", str(CALL_SECONDS)])
        return crc, summary(cout) if cout else cerr, lrc, summary(lout) if lout else lerr, record

    def check_rows(self, rows):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda row: self.send_tone(row[0]), rows))
        for (codec, min_level, max_offset), (crc, csum, lrc, lsum, record) in zip(rows, results):
            with self.subTest(codec=codec):
                self.assertEqual(crc, 0, csum)
                self.assertEqual(lrc, 0, lsum)
                self.assertIn("ended-local", csum)
                self.assertIn("ended-remote reason=3", lsum)
                # The listener reports the codec the caller chose.
                self.assertIn("codec=" + codec, csum)
                self.assertIn("codec=" + codec, lsum)
                sent = int(re.search(r"frames-sent=(\d+)", csum).group(1))
                received = int(re.search(r"frames-received=(\d+)", lsum).group(1))
                self.assertGreater(sent, 0)
                self.assertGreater(received, 0.9 * sent, lsum)
                # The listener's device plays (and records) all the audio the
                # caller's device captured and sent, less at most the jitter
                # buffer's fill and a packet in flight at the hang-up, and no
                # more than its own time in the call. A machine busy with other
                # work may make the caller's device capture less than the call
                # lasted: what it sent is the measure, not the call's length.
                frame_ms = int(re.search(r"frame-ms=(\d+)", csum).group(1))
                sent_seconds = sent * frame_ms / 1000.0
                in_call = float(re.search(r"in-call=([0-9.]+)s", lsum).group(1))
                seconds = recorded_seconds(record)
                self.assertGreaterEqual(seconds, sent_seconds - 0.2,
                                        "%.2f s recorded of %.2f s sent; %s" % (seconds, sent_seconds, lsum))
                self.assertLessEqual(seconds, in_call + 0.3, "%.2f s recorded; %s" % (seconds, lsum))
                peak, purity, rms = tone_measures(record)
                self.assertLess(abs(peak - TONE_HZ), max_offset, "peak at %.1f Hz; %s" % (peak, lsum))
                self.assertGreater(purity, 0.8, "only %.2f of the power near the tone; %s" % (purity, lsum))
                self.assertGreaterEqual(rms / TONE_RMS, min_level, lsum)
                self.assertLessEqual(rms / TONE_RMS, 1.05, lsum)

    @unittest.skipIf(shutil.which("sox") is None, "sox is not installed")
    def test_tone_arrives_at_pitch_and_level_for_every_codec_row(self):
        self.check_rows(CODEC_ROWS)

    @unittest.skipIf(shutil.which("sox") is None, "sox is not installed")
    def test_tone_on_24000_hz_rows(self):
        self.check_rows(RESAMPLED_ROWS)

    @unittest.skipIf(shutil.which("sox") is None, "sox is not installed")
    def test_files_are_played_as_capture(self):
        # An extensible-format WAV with a chunk before its data, and a raw
        # file: each plays at its own pitch and level (the file repeats).
        def tone(hz, amplitude):
            return [int(amplitude * math.sin(2 * math.pi * hz * n / 48000)) for n in range(48000)]

        def pack(samples):
            return struct.pack("<%dh" % len(samples), *samples)

        wav_path = os.path.join(self.tmp, "extensible.wav")
        data = pack(tone(1000, 6000))
        guid = struct.pack("<H", 1) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 1, 48000, 96000, 2, 16, 22, 16, 4) + guid
        chunks = (b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"LIST" + struct.pack("<I", 3) + b"abc\0" +
                  b"data" + struct.pack("<I", len(data)) + data)
        with open(wav_path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)
        raw_path = os.path.join(self.tmp, "tone500.raw")
        with open(raw_path, "wb") as f:
            f.write(pack(tone(500, 12000)))

        def play(path):
            record = path + ".rx.wav"
            (crc, cout, cerr), (lrc, lout, lerr) = call_pair(
                ["--record", record], ["--play", path, "--duration", str(CALL_SECONDS)])
            return crc, cerr, lrc, lerr, record

        cases = [(wav_path, 1000, 6000), (raw_path, 500, 12000)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda c: play(c[0]), cases))
        for (path, hz, amplitude), (crc, cerr, lrc, lerr, record) in zip(cases, results):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(crc, 0, cerr)
                self.assertEqual(lrc, 0, lerr)
                peak, purity, rms = tone_measures(record)
                self.assertLess(abs(peak - hz), 25)
                self.assertGreater(purity, 0.8)
                self.assertAlmostEqual(rms / (amplitude / math.sqrt(2) / 32768), 1.0, delta=0.05)

    def test_session_messages_arrive_and_print_the_same(self):
        lines = [
            "15500 CSxMsgChat 1a2b, 'bob, 'hello, partyline",
            "1050 CSxMsg1x4 7",
            "7025 CSxMsg2x4 4294967295, 0",
            "3 CSxMsg4x8 1, 2, 3, 18446744073709551615",
            "1250 CSxMsgStr a text with spaces",
            "12000 CSxMsgInvite ff, 'carol, '",
        ]
        bad = ["1050 CSxMsg2x4 1, 2", "1050 CSxMsg1x4 1, 2", "12 CSxMsg1x4 1", "hex 0g", "just words"]
        hex_line = "hex 08 9a 08 10 07"  # command 1050, value 7, packed by hand
        stdin = "\n".join(lines[:3] + bad + [hex_line] + lines[3:]) + "\n"
        (crc, cout, cerr), (lrc, lout, lerr) = call_pair(["--data"], ["--data", "--duration", "2"], stdin)
        self.assertEqual(crc, 0, cerr)
        self.assertEqual(lrc, 0, lerr)
        tx = [l[3:] for l in cout if l.startswith("tx ")]
        rx = [l[3:] for l in lout if l.startswith("rx ")]
        expected = lines[:3] + ["1050 CSxMsg1x4 7"] + lines[3:]
        # The sender echoes what the factory reads from its bytes, and the
        # receiver prints the same, in order.
        self.assertEqual(tx, expected)
        self.assertEqual(rx, expected)
        self.assertIn("messages-sent=%d" % len(expected), summary(cout))
        self.assertIn("messages-received=%d" % len(expected), summary(lout))
        # Each bad line gets its reason; the rest still go out.
        for reason in ["is a CSxMsg1x4, not a CSxMsg2x4", "do not fit CSxMsg1x4", "is not a session message", "malformed hex",
                       "expected 'COMMAND CLASS FIELDS'"]:
            self.assertIn(reason, cerr)

    def test_unanswered_call_ends_with_the_engines_time_out(self):
        # Nobody listens on the port; the engine's retransmission schedule
        # (about 42 s) runs on a clock 40 times faster.
        rc, out, err = Instance(["--call", "127.0.0.1:%d" % free_port(), "--time-scale", "40"]).finish()
        self.assertEqual(rc, 1, err)
        self.assertRegex(summary(out), r'^oxpcall: not-established reason=0 "Network Timeout"')

    def test_listener_without_a_call_gives_up(self):
        rc, out, err = Instance(["--listen", "127.0.0.1:%d" % free_port(), "--wait", "0.3"]).finish()
        self.assertEqual(rc, 1, err)
        self.assertRegex(summary(out), r"^oxpcall: no-call ")

    def test_interrupt_hangs_up_the_call(self):
        port = free_port()
        listener = Instance(["--listen", "127.0.0.1:%d" % port, "--duration", "0"])
        self.assertTrue(listener.ready.wait(30))
        caller = Instance(["--call", "127.0.0.1:%d" % port, "--duration", "0", "--user", "maint"])
        self.assertTrue(caller.established.wait(30))
        caller.proc.send_signal(signal.SIGINT)
        crc, cout, cerr = caller.finish()
        lrc, lout, lerr = listener.finish()
        self.assertEqual(crc, 0, cerr)
        self.assertEqual(lrc, 0, lerr)
        self.assertRegex(summary(cout), r'^oxpcall: ended-local reason=0 "Interrupted" role=caller')
        self.assertRegex(summary(lout), r'^oxpcall: ended-remote reason=3 "Interrupted" role=listener')
        self.assertIn("call established: pcm/48000 with maint at 127.0.0.1", lerr)

    def write_wav(self, name, channels=1, width=2, rate=48000, frames=4800):
        path = os.path.join(self.tmp, name)
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(width)
            w.setframerate(rate)
            w.writeframes(b"\0" * (frames * channels * width))
        return path

    def test_bad_input_exits_2_with_a_clear_error(self):
        not_wav = os.path.join(self.tmp, "notes.wav")
        with open(not_wav, "w") as f:
            f.write("not audio at all")
        odd_raw = os.path.join(self.tmp, "odd.raw")
        with open(odd_raw, "wb") as f:
            f.write(b"\1\2\3")
        call = ["--call", "127.0.0.1:4569"]
        cases = [
            (["--call", "127.0.0.1"], "malformed address"),
            (["--call", "127.0.0.300:4569"], "malformed address"),
            (["--call", "127.0.0.1:65536"], "malformed address"),
            (["--listen", "localhost:4569"], "malformed address"),
            (call + ["--bind", "1.2.3"], "malformed address"),
            (call + ["--codec", "g722"], "unknown codec"),
            (call + ["--codec", "speex/48000"], "has no audio at 48000 Hz"),
            (call + ["--codec", "pcm/abc"], "bad codec rate"),
            (call + ["--play", self.write_wav("stereo.wav", channels=2)], "not a 16-bit mono WAV"),
            (call + ["--play", self.write_wav("8bit.wav", width=1)], "not a 16-bit mono WAV"),
            (call + ["--play", self.write_wav("16k.wav", rate=16000)], "is at 16000 Hz, not 48000 Hz"),
            (call + ["--play", not_wav], "not a 16-bit mono WAV"),
            (call + ["--play", odd_raw], "no whole number of 16-bit samples"),
            (call + ["--play", os.path.join(self.tmp, "missing.wav")], "cannot open"),
            (call + ["--record", os.path.join(self.tmp, "no-such-dir", "x.wav")], "cannot write"),
            (call + ["--tone", "1000", "--play", odd_raw], "one of --play and --tone"),
            (call + ["--oxp-address", "1:2:3"], "malformed OXP address"),
            (call + ["--key", "1234"], "32 hexadecimal digits"),
            (call + ["--frames-per-packet", "0"], "frames per packet"),
            (call + ["--duration", "-1"], "--duration takes seconds"),
            (call + ["--bogus", "1"], "unknown option"),
            ([], "give --call"),
            (call + ["--listen", "127.0.0.1:4570"], "once"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                rc, out, err = Instance(args).finish()
                self.assertEqual(rc, 2, err)
                self.assertIn("oxpcall: ", err)
                self.assertIn(reason, err)
                self.assertEqual(out, [])

    def test_help(self):
        rc, out, _ = Instance(["--help"]).finish()
        self.assertEqual(rc, 0)
        text = "\n".join(out)
        for option in ["--call", "--listen", "--codec", "--frames-per-packet", "--duration", "--play", "--tone",
                       "--record", "--data", "Exit status"]:
            self.assertIn(option, text)


if __name__ == "__main__":
    OXPCALL = shlex.split(os.environ.get("ZEL_TEST_EMULATOR", "")) + [sys.argv.pop(1)]
    unittest.main(verbosity=2)
