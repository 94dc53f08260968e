#!/usr/bin/env python3
"""Plays the far end of one OXP call against the station's frame builder.

Written from the protocol's tables alone: full frames have a 14-byte
big-endian header (source call number with bit 15 set, destination call
number with bit 15 as the retransmission flag, a copy of the source, time
stamp, outbound and inbound sequence, type, subclass) followed by
type-length-value information elements. The driver program (argument 1)
calls us on a loopback port; we answer, ping, ask for lag, send data, and
check every frame it sends back.
"""
import socket
import struct
import subprocess
import sys

CONTROL, CALL_CONTROL, DATA = 6, 4, 7
NEW, PING, PONG, ACK, HANGUP, ACCEPT, LAGRQ, LAGRP = 1, 2, 3, 4, 5, 7, 11, 12
RINGING, ANSWER = 3, 4
OUR_CALLNO = 77  # the peer's call number

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def header(src, dst, ts, oseq, iseq, ftype, sub):
    return struct.pack(">HHHIBBBB", src | 0x8000, dst, src | 0x8000, ts, oseq, iseq, ftype, sub)


def ie(t, value):
    return bytes([t, len(value)]) + value


def parse(datagram):
    src, dst, copy, ts, oseq, iseq, ftype, sub = struct.unpack(">HHHIBBBB", datagram[:14])
    ies = []
    pos = 14
    while ftype != DATA and pos + 2 <= len(datagram):
        t, n = datagram[pos], datagram[pos + 1]
        ies.append((t, datagram[pos + 2:pos + 2 + n]))
        pos += 2 + n
    check(ftype == DATA or pos == len(datagram), "IEs fill the frame exactly")
    return dict(src=src, dst=dst, copy=copy, ts=ts, oseq=oseq, iseq=iseq, type=ftype, sub=sub, ies=ies,
                body=datagram[14:])


def main():
    driver = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(5)
    proc = subprocess.Popen([driver, str(sock.getsockname()[1])])
    try:
        run(sock)
    finally:
        try:
            rc = proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = -1
    check(rc == 0, "the driver saw its HANGUP acknowledged (rc %s)" % rc)
    if failures:
        sys.exit(1)
    print("OXP peer: all frames as expected")


def receive(sock, what):
    data, addr = sock.recvfrom(4096)
    f = parse(data)
    check(f["src"] & 0x8000 and f["copy"] == f["src"], what + ": full-frame flag and source copy")
    check(f["dst"] & 0x8000 == 0, what + ": a first transmission")
    return f, addr


def expect(f, what, ftype, sub, ts=None, oseq=None, iseq=None):
    check((f["type"], f["sub"]) == (ftype, sub), "%s: type/subclass %d/%d" % (what, f["type"], f["sub"]))
    check(f["src"] & 0x7FFF == theirs, what + ": source call number")
    check(f["dst"] == OUR_CALLNO, what + ": destination is our call number")
    if ts is not None:
        check(f["ts"] == ts, "%s: echoes time stamp %d (got %d)" % (what, ts, f["ts"]))
    if oseq is not None:
        check(f["oseq"] == oseq, "%s: outbound sequence %d (got %d)" % (what, oseq, f["oseq"]))
    if iseq is not None:
        check(f["iseq"] == iseq, "%s: inbound sequence %d (got %d)" % (what, iseq, f["iseq"]))


def run(sock):
    global theirs
    new, addr = receive(sock, "NEW")
    theirs = new["src"] & 0x7FFF
    check(theirs == 0x1234, "NEW: the caller's call number")
    check(new["dst"] == 0, "NEW: destination unknown yet")
    check((new["type"], new["sub"]) == (CONTROL, NEW), "NEW: type/subclass")
    check((new["oseq"], new["iseq"]) == (1, 1), "NEW: sequences start at 1")
    order = [t for t, _ in new["ies"]]
    check(order == [11, 9, 8, 53, 6, 55, 44, 4, 52, 41, 29], "NEW: IE order %s" % order)
    v = dict(new["ies"])
    check(struct.unpack(">H", v[11])[0] == 2, "NEW: version 2")
    check(struct.unpack(">I", v[9])[0] == 0x0800, "NEW: format Opus, big-endian")
    check(struct.unpack(">I", v[8])[0] == 0x0B64, "NEW: capability")
    check(struct.unpack(">I", v[53])[0] == 0xCAFE, "NEW: user id")
    check(v[6] == b"bp1" and v[55] == b"Belt Pack" and v[4] == b"caller", "NEW: names without zeros")
    check(len(v[44]) == 32 and v[44].decode().upper() == v[44].decode(), "NEW: 32 hex digit key")
    check(v[52] == b"\x01", "NEW: protection level")
    check(struct.unpack("<H", v[41])[0] == 48000, "NEW: sampling rate, little-endian")
    check(struct.unpack("<HHH", v[29]) == (1920, 960, 1), "NEW: provisioning, little-endian")

    # Accept, ring, answer: each is acknowledged with our stamp echoed, our
    # inbound sequence as its outbound one, and its inbound raised past ours.
    accept = header(OUR_CALLNO, theirs, 1000, 1, 2, CONTROL, ACCEPT) + ie(9, v[9]) + ie(41, v[41]) + ie(29, v[29])
    for ts, oseq, ftype, sub, frame in [(1000, 1, CONTROL, ACCEPT, accept),
                                        (1001, 2, CALL_CONTROL, RINGING, header(OUR_CALLNO, theirs, 1001, 2, 2, CALL_CONTROL, RINGING)),
                                        (1002, 3, CALL_CONTROL, ANSWER, header(OUR_CALLNO, theirs, 1002, 3, 2, CALL_CONTROL, ANSWER))]:
        sock.sendto(frame, addr)
        f, _ = receive(sock, "ACK of %d/%d" % (ftype, sub))
        expect(f, "ACK of %d/%d" % (ftype, sub), CONTROL, ACK, ts=ts, oseq=2, iseq=oseq + 1)
        check(f["body"] == b"", "ACK: no IEs")

    sock.sendto(header(OUR_CALLNO, theirs, 2000, 4, 2, CONTROL, PING), addr)
    f, _ = receive(sock, "PONG")
    expect(f, "PONG", CONTROL, PONG, ts=2000, oseq=2, iseq=5)
    sock.sendto(header(OUR_CALLNO, theirs, 2001, 5, 2, CONTROL, LAGRQ), addr)
    f, _ = receive(sock, "LAGRP")
    expect(f, "LAGRP", CONTROL, LAGRP, ts=2001, oseq=2, iseq=6)
    # Retire both, as a peer acknowledges replies that wait for it.
    sock.sendto(header(OUR_CALLNO, theirs, 2000, 5, 2, CONTROL, ACK), addr)
    sock.sendto(header(OUR_CALLNO, theirs, 2001, 6, 2, CONTROL, ACK), addr)

    sock.sendto(header(OUR_CALLNO, theirs, 2002, 6, 2, DATA, 1) + b"please hang up", addr)
    data, _ = receive(sock, "DATA")
    expect(data, "DATA", DATA, 1, oseq=2, iseq=7)
    check(data["body"] == b"hello", "DATA: raw bytes behind the header")
    hangup, _ = receive(sock, "HANGUP")
    expect(hangup, "HANGUP", CONTROL, HANGUP, oseq=3, iseq=7)
    check(hangup["ies"] == [(22, b"Bye"), (42, b"\x10")], "HANGUP: cause text, then cause code 16")
    check(new["ts"] < data["ts"] < hangup["ts"], "time stamps increase")
    sock.sendto(header(OUR_CALLNO, theirs, hangup["ts"], hangup["iseq"], 4, CONTROL, ACK), addr)


theirs = 0
if __name__ == "__main__":
    main()
