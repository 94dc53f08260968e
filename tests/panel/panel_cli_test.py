#!/usr/bin/env python3
"""The panel tool as a maintainer runs it, on roots made by tools/sim/mkroot.

Usage: panel_cli_test.py PANEL STANDIN MKROOT [PNGCHECK]

- a root without its marker (or "/") is refused with exit status 3;
- --png decodes (here, with zlib) to the pixels of the fixture picture and
  LED values, and pngcheck accepts it;
- a script drives the stand-in station through its input FIFO: keys light
  LEDs, run the haptic motor, turn the display; expect-screen passes on the
  frame and fails after its time-out with the display saved;
- bad scripts exit 2 before anything is pressed.
"""
import os
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


# A cross build runs the ARM programs through its emulator.
EMULATOR = shlex.split(os.environ.get("ZEL_TEST_EMULATOR", ""))

def run(args, native=False, **kw):
    # The checkers (pngcheck) are the PC's own programs, never emulated.
    args = (list() if native else EMULATOR) + list(args)
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


def decode_png(data):
    """8-bit RGB, non-interlaced PNG -> (width, height, rows of bytes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 2 and interlace == 0, header
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def make_root(mkroot, parent, name):
    root = os.path.join(parent, name)
    subprocess.run([mkroot, root], check=True, capture_output=True)
    return root


def write(root, path, data):
    with open(os.path.join(root, path.lstrip("/")), "wb") as f:
        f.write(data)


def test_refused(panel, parent):
    bare = os.path.join(parent, "bare")
    os.makedirs(bare)
    r = run([panel, "--root", bare, "--dump"])
    check(r.returncode == 3 and "has no marker file .zel-sim-root" in r.stderr, "a root without the marker is refused")
    r = run([panel, "--root", "/", "--dump"])
    check(r.returncode == 3, "/ is refused as a root")
    env = dict(os.environ)
    env.pop("ZEL_ROOT", None)
    r = run([panel, "--dump"], env=env)
    check(r.returncode == 3 and "ZEL_ROOT is not set" in r.stderr, "no root at all is refused")


def test_png(panel, mkroot, parent, pngcheck):
    root = make_root(mkroot, parent, "png")
    # A fixture picture: a diagonal and a block, written as the sim writes it.
    lit = set()
    for i in range(64):
        lit.add((i * 2, i))
    for y in range(8, 24):
        for x in range(100, 120):
            lit.add((x, y))
    pbm = bytearray(b"P4\n128 64\n" + bytes(1024))
    for x, y in lit:
        pbm[10 + y * 16 + x // 8] |= 0x80 >> (x % 8)
    write(root, "/run/oled0.pbm", bytes(pbm))
    write(root, "/run/oled0.state", b"orientation=normal\nbrightness=170\nframe=7\n")
    leds = {
        "led_talk_a": (b"10\0", b"0\0", b"0\0"),  # with NUL, as the station writes
        "led_call_b": (b"14", b"4", b"0"),  # without
        "led_menu": (b"15\0", b"15\0", b"15\0"),
    }
    for prefix, values in leds.items():
        for colour, value in zip(("red", "green", "blue"), values):
            write(root, "/sys/class/twios/%s_%s/value" % (prefix, colour), value)
    write(root, "/sys/class/twios/haptic/value", b"1")
    write(root, "/sys/class/twios/usb_flash/value", b"12")
    out = os.path.join(parent, "panel.png")
    r = run([panel, "--root", root, "--png", out])
    check(r.returncode == 0, "--png writes a picture: " + r.stderr.strip())
    with open(out, "rb") as f:
        width, height, rows = decode_png(f.read())
    check((width, height) == (512, 320), "the picture is 512 x 320")
    wrong = 0
    for y in range(256):
        for x in range(512):
            want = (255, 255, 255) if (x // 4, y // 4) in lit else (0, 0, 0)
            wrong += pixel(rows, x, y) != want
    check(wrong == 0, "the display is the fixture 4x (%d pixels wrong)" % wrong)
    # Slot centres of the strip: talk A, talk B, call A, call B, menu, option, haptic, USB.
    want = [(170, 0, 0), (0, 0, 0), (0, 0, 0), (238, 68, 0), (255, 255, 255), (0, 0, 0), (255, 255, 255),
            (255, 176, 0)]
    seen = [pixel(rows, slot * 64 + 32, 288) for slot in range(8)]
    check(seen == want, "the LED strip shows the values %s" % seen)
    if pngcheck:
        r = run([pngcheck, "-v", out], native=True)
        check(r.returncode == 0 and "512 x 320" in r.stdout, "pngcheck accepts the picture")
    # Dimmed: the same picture in grey.
    write(root, "/run/oled0.state", b"orientation=normal\nbrightness=10\nframe=8\n")
    run([panel, "--root", root, "--png", out])
    with open(out, "rb") as f:
        _, _, rows = decode_png(f.read())
    check(pixel(rows, 0, 0) == (96, 96, 96), "a dimmed display is grey in the picture")


def wait_for(path, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def test_script(panel, standin, mkroot, parent):
    root = make_root(mkroot, parent, "station")
    out = os.path.join(parent, "out")
    os.makedirs(out)
    bad = os.path.join(parent, "bad.panel")
    with open(bad, "w") as f:
        f.write("press talk-a\ntap nokey\n")
    r = run([panel, "--root", root, "--script", bad])
    check(r.returncode == 2 and "line 2: a key is needed" in r.stderr, "a bad script exits 2: " + r.stderr.strip())

    r = run([panel, "--root", root, "--script", os.path.join(parent, "none.panel")])
    check(r.returncode == 2, "a missing script exits 2")

    station = subprocess.Popen(EMULATOR + [standin, root, "60"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(wait_for(os.path.join(root, "run", "oled0.state")), "the stand-in draws")
        first = os.path.join(parent, "first.txt")
        r = run([panel, "--root", root, "--dump"])
        check(r.returncode == 0 and len(r.stdout.splitlines()) == 64, "--dump prints 64 rows")
        with open(first, "w") as f:
            f.write(r.stdout)
        blank = os.path.join(parent, "blank.txt")
        with open(blank, "w") as f:
            f.write("".join("C%2d:\n" % y for y in range(64)))
        script = os.path.join(parent, "try.panel")
        with open(script, "w") as f:
            f.write("""# the stand-in answers every key
expect-screen first.txt
expect-led talk-a 0,0,0
press talk-a
expect-led talk-a 10,0,0
release talk-a
expect-led talk-a 0,0,0
press call-a
expect-led call-a 14,4,0
expect-file /sys/class/twios/haptic/value 1
release call-a
expect-file /sys/class/twios/haptic/value 0
hold menu 300
expect-file /sys/class/twios/usb_flash/value 0
turn enc-a 3
tap option
expect-line /run/oled0.state orientation=flipped
snap flipped.png
snap flipped.txt
expect-screen blank.txt 400
""")
        r = run([panel, "--root", root, "--script", script, "--out", out])
        check(r.returncode == 1, "the script runs to its last expect, which fails (%d): %s" % (r.returncode, r.stderr))
        check("try.panel:20: expect-screen blank.txt: the display did not match within 400 ms" in r.stderr,
              "the failure names its line and time-out")
        check(os.path.exists(os.path.join(out, "blank.actual.txt")) and
              os.path.exists(os.path.join(out, "blank.actual.png")), "the failed display is saved")
        with open(os.path.join(out, "flipped.txt")) as f:
            flipped = f.read()
        with open(os.path.join(out, "blank.actual.txt")) as f:
            check(f.read() == flipped, "the saved display is the one snapped")
        with open(os.path.join(root, "run", "oled0.state")) as f:
            check("orientation=flipped" in f.read(), "tapping option turned the stand-in's display")
        check(flipped != open(first).read(), "the display changed with the keys")
    finally:
        station.send_signal(signal.SIGTERM)
        station.wait(timeout=10)

    # Nobody reads the input any more.
    with open(script, "w") as f:
        f.write("tap talk-a\n")
    r = run([panel, "--root", root, "--script", script])
    check(r.returncode == 3 and "nobody reads /dev/input/event0" in r.stderr, "input without a station exits 3")


def main():
    panel, standin, mkroot = sys.argv[1:4]
    pngcheck = sys.argv[4] if len(sys.argv) > 4 and not sys.argv[4].endswith("NOTFOUND") else ""
    r = run([panel, "--help"])
    check(r.returncode == 0 and "talk-a" in r.stdout and "q talk A" in r.stdout, "--help shows the key map")
    with tempfile.TemporaryDirectory(prefix="zel-panel-") as parent:
        test_refused(panel, parent)
        test_png(panel, mkroot, parent, pngcheck)
        test_script(panel, standin, mkroot, parent)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
