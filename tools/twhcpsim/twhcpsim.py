#!/usr/bin/env python3
"""twhcpsim: a twhcp server on one interface, for tests of the station's
twhcp client.

It answers each DISCOVER with an OFFER and each SELECT of the offered
address with an AK, both carrying the options given, and can first send
forged and malformed packets that the client must ignore. It runs only
where it may open packet sockets: inside a test's own user and network
namespace, on the peer end of the station's veth.

  twhcpsim.py --interface host1 --ip 10.0.0.5 --mask 255.255.255.0 \\
      --gateway 10.0.0.1 --server 10.0.0.1 --router 10.0.0.2 \\
      [--boot 10.0.0.1] [--pcap FILE] [--forge KIND ...] [--duration S]

Forged packets (--forge, each once, in the order given):
  on the first DISCOVER, before the real OFFER:
    foreign-chaddr   an OFFER of 10.9.9.1 for another hardware address
    ak-in-init       an AK of 10.9.9.2 before any OFFER
    bad-checksum     an OFFER of 10.9.9.3 with a wrong IPv4 header checksum
    bad-magic        an OFFER of 10.9.9.4 with the magic bytes reversed
    short-payload    an OFFER cut to 12 bytes of payload (total length 40)
    short-total      an OFFER whose IPv4 total length says 20
    wrong-port       an OFFER of 10.9.9.5 to UDP port 869
  on the first SELECT, before the real AK:
    foreign-server   an AK of 10.9.9.6 from server 10.0.0.99

Prints "ready" once it listens, then one line per message: "rx TYPE LEN
CHADDR" for what it receives, "tx TYPE ..." for what it sends. With --pcap
every frame seen on the interface (both ways) is written there. Ends on
SIGTERM/SIGINT or after --duration seconds; exit status 2 on bad options
or when started outside a user namespace of its own.
"""
import argparse
import ipaddress
import select
import signal
import socket
import struct
import sys
import time

ETH_P_IP = 0x0800
MAGIC = bytes([0x74, 0x76, 0x59, 0x13])
CLIENT_PORT = 868
SERVER_PORT = 867
TYPES = {1: "DISCOVER", 3: "OFFER", 4: "SELECT", 6: "AK", 10: "BOOT-INFO"}
PACKET_OUTGOING = 4
FORGE_ON_DISCOVER = ("foreign-chaddr", "ak-in-init", "bad-checksum", "bad-magic", "short-payload", "short-total",
                     "wrong-port")
FORGE_ON_SELECT = ("foreign-server",)


def own_user_namespace():
    """False in the PC's initial user namespace, which maps every id onto itself."""
    try:
        with open("/proc/self/uid_map") as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError:
        return False
    return not (len(lines) == 1 and lines[0] == ["0", "0", "4294967295"])


def checksum(header):
    if len(header) % 2:
        header += b"\0"
    total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_packet(payload, source, destination="255.255.255.255", dport=CLIENT_PORT, sport=SERVER_PORT,
              bad_checksum=False, total=None):
    length = 28 + len(payload)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, length if total is None else total, 0, 0, 64, 17, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    sum16 = checksum(header)
    if bad_checksum:
        sum16 ^= 0x5A5A
    header = header[:10] + struct.pack("!H", sum16) + header[12:]
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0)
    return header + udp + payload


def message(kind, chaddr, options, magic=MAGIC):
    body = struct.pack("!BBH", 2, kind, 0) + chaddr + b"\0\0" + magic
    for code, value in options:
        raw = socket.inet_aton(value) if isinstance(value, str) else value
        body += bytes([code, len(raw)]) + raw
    return body


class Pcap:
    def __init__(self, path):
        self.out = open(path, "wb") if path else None
        if self.out:
            self.out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            self.out.flush()

    def write(self, frame):
        if not self.out:
            return
        now = time.time()
        self.out.write(struct.pack("<IIII", int(now), int((now % 1) * 1e6), len(frame), len(frame)) + frame)
        self.out.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--interface", required=True)
    for name in ("ip", "mask", "gateway", "server", "router"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--boot", default="0.0.0.0")
    parser.add_argument("--pcap")
    parser.add_argument("--forge", action="append", default=[])
    parser.add_argument("--duration", type=float, default=0)
    args = parser.parse_args()
    for name in ("ip", "mask", "gateway", "server", "router", "boot"):
        try:
            ipaddress.IPv4Address(getattr(args, name))
        except ValueError:
            parser.error("--%s: not an IPv4 address: %r" % (name, getattr(args, name)))
    for kind in args.forge:
        if kind not in FORGE_ON_DISCOVER + FORGE_ON_SELECT:
            parser.error("--forge: unknown kind %r" % kind)

    if not own_user_namespace():
        print("twhcpsim: refused: not inside a user namespace of its own (run it under unshare -Urn); "
              "it never sends on the PC's own interfaces", file=sys.stderr)
        return 2

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))

    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    sock.bind((args.interface, ETH_P_IP))
    own_mac = sock.getsockname()[4]
    pcap = Pcap(args.pcap)
    options = [(1, args.ip), (2, args.mask), (3, args.gateway), (4, args.server), (5, args.router), (6, args.boot)]
    pending_discover = [k for k in args.forge if k in FORGE_ON_DISCOVER]
    pending_select = [k for k in args.forge if k in FORGE_ON_SELECT]
    print("ready", flush=True)
    end = time.monotonic() + args.duration if args.duration > 0 else None

    def send(packet, dest_mac, label):
        sock.send(dest_mac + own_mac + struct.pack("!H", ETH_P_IP) + packet)
        print("tx " + label, flush=True)

    def forge(kind, chaddr, dest_mac):
        bad = lambda ip: [(1, ip)] + options[1:]
        if kind == "foreign-chaddr":
            send(ip_packet(message(3, bytes.fromhex("02dead00beef"), bad("10.9.9.1")), args.server), dest_mac,
                 "forged " + kind)
        elif kind == "ak-in-init":
            send(ip_packet(message(6, chaddr, bad("10.9.9.2")), args.server), dest_mac, "forged " + kind)
        elif kind == "bad-checksum":
            send(ip_packet(message(3, chaddr, bad("10.9.9.3")), args.server, bad_checksum=True), dest_mac,
                 "forged " + kind)
        elif kind == "bad-magic":
            send(ip_packet(message(3, chaddr, bad("10.9.9.4"), magic=MAGIC[::-1]), args.server), dest_mac,
                 "forged " + kind)
        elif kind == "short-payload":
            send(ip_packet(message(3, chaddr, [])[:12], args.server), dest_mac, "forged " + kind)
        elif kind == "short-total":
            send(ip_packet(message(3, chaddr, bad("10.9.9.3")), args.server, total=20), dest_mac, "forged " + kind)
        elif kind == "wrong-port":
            send(ip_packet(message(3, chaddr, bad("10.9.9.5")), args.server, dport=869), dest_mac, "forged " + kind)
        elif kind == "foreign-server":
            other = [(1, "10.9.9.6")] + options[1:3] + [(4, "10.0.0.99")] + options[4:]
            send(ip_packet(message(6, chaddr, other), "10.0.0.99"), dest_mac, "forged " + kind)

    while not stopping:
        timeout = 0.2 if end is None else max(0.0, min(0.2, end - time.monotonic()))
        if end is not None and time.monotonic() >= end:
            break
        try:
            ready, _, _ = select.select([sock], [], [], timeout)
        except InterruptedError:
            continue
        if not ready:
            continue
        frame, address = sock.recvfrom(2048)
        pcap.write(frame)
        if address[2] == PACKET_OUTGOING or len(frame) < 14 + 28 + 16:
            continue
        ip = frame[14:]
        total = struct.unpack("!H", ip[2:4])[0]
        if ip[9] != 17 or struct.unpack("!H", ip[22:24])[0] != SERVER_PORT:
            continue
        payload = ip[28:total]
        if len(payload) < 16 or payload[12:16] != MAGIC:
            print("rx bogus %d" % len(payload), flush=True)
            continue
        kind, chaddr = payload[1], payload[4:10]
        client_mac = frame[6:12]
        print("rx %s %d %s" % (TYPES.get(kind, str(kind)), total, chaddr.hex(":")), flush=True)
        if kind == 1:
            for forged in pending_discover:
                forge(forged, chaddr, client_mac)
            pending_discover = []
            send(ip_packet(message(3, chaddr, options), args.server), client_mac, "OFFER " + args.ip)
        elif kind == 4:
            selected = None
            offset = 16
            while offset + 2 <= len(payload):
                code, length = payload[offset], payload[offset + 1]
                if code == 1 and length == 4:
                    selected = socket.inet_ntoa(payload[offset + 2:offset + 6])
                offset += 2 + length
            if selected != args.ip:
                print("rx SELECT of %s, not offered: no answer" % selected, flush=True)
                continue
            for forged in pending_select:
                forge(forged, chaddr, client_mac)
            pending_select = []
            send(ip_packet(message(6, chaddr, options), args.server), client_mac, "AK " + args.ip)
    return 0


if __name__ == "__main__":
    sys.exit(main())
