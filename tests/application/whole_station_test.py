#!/usr/bin/env python3
"""The whole station on the simulated board, logged into tools/hostsim.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
as run.sh starts it); hostsim runs in the same namespaces on loopback with a
scenario of two conferences and sends a tone. The test checks what the
station does: the board preparation and the firewall rule in commands.log,
its host name, the host's call with the data link and the authentication,
the tone arriving at its pitch in <root>/run/pcm-playback.raw (sox), the
debug pipes, an orderly stop on SIGTERM, and that the PC is unchanged.
The station fetches a role whose first keyset is stacked over both
conferences: the group joins them, and a talk key pressed through the
simulated input device talks and listens again at the host. What the station
cannot do yet is skipped naming what is missing.
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
# The beltpack's audio driver clocks the headset codec at 24 kHz; the
# simulated playback device runs at the rate of the driver the station
# loaded, so <root>/run/pcm-playback.raw holds 24 kHz samples.
SAMPLE_RATE = 24000
TONE_HZ = 1000
SCENARIO = """\
conference 5 255 Alpha
conference 6 255 Bravo
participant 42 5 0 2 Director
after 2 send 10023 CSxMsg1x4 0
"""
# The host's REST port inside the station's namespace (the station's own
# server has port 80 there).
HOST_HTTP_PORT = 8080
ROLE_ID = 3
# Talk A on the front panel (the input device's key code).
TALK_A = 8


def stacked_role(default_roles):
    """A role whose keyset 1 is stacked over both conferences ("Crew")."""
    with open(default_roles) as f:
        settings = json.load(f)["roles"][0]["settings"]
    settings["keysets"][0].update({
        "connections": [{"type": "partyline", "id": 5}, {"type": "partyline", "id": 6}],
        "stackedKeyEnabled": True, "stackedKeyLabel": "Crew"})
    return {"label": "Crew", "description": "stacked", "type": "TB-220", "settings": settings}


def press(root, code, pressed):
    """One key record and its sync record into the station's input FIFO."""
    now = time.time()
    sec, usec = int(now), int((now % 1) * 1e6)
    with open(os.path.join(root, "dev", "input", "event0"), "wb") as f:
        f.write(struct.pack("<IIHHi", sec, usec, 1, code, 0 if pressed else 1))
        f.write(struct.pack("<IIHHi", sec, usec, 0, 0, 0))


def tap(root, code):
    """A tap of a key: pressed, held as a finger holds it, released. The hold
    is part of the key action (a tap, not a long press), not a wait."""
    press(root, code, True)
    time.sleep(0.15)
    press(root, code, False)


def elf_machine(path):
    with open(path, "rb") as f:
        header = f.read(20)
    return int.from_bytes(header[18:20], "little")


def native_machine():
    return {"x86_64": 62, "aarch64": 183, "armv7l": 40, "i686": 3}.get(platform.machine())


def skip_unless_a_station_runs_here(zel, tools=("ip",)):
    """Skips the calling test unless zel is built for this machine, user and
    network namespaces can be made, and the named tools are installed: a
    whole-station run needs all three."""
    if native_machine() is None or elf_machine(zel) != native_machine():
        raise unittest.SkipTest("zel is not built for this machine (the run needs the PC's namespace tools)")
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True)
    if probe.returncode != 0:
        raise unittest.SkipTest("user and network namespaces are not available: " + probe.stderr.decode())
    for tool in tools:
        if shutil.which(tool) is None:
            raise unittest.SkipTest(tool + " is not installed")


def parse_station_args(*extra):
    """The whole-station checks' command line: the built programs and scripts
    they run (plus the named extra options), the rest goes to unittest."""
    parser = argparse.ArgumentParser()
    for option in ("--zel", "--hostsim", "--mkroot", "--ns-init", "--station", *extra):
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    return args, rest


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stop_station(proc):
    """Stops the station started by unshare ... ns-init; its exit status."""
    # SIGTERM to ns-init (the namespace's first process) stops the station.
    try:
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            init_pid = int(f.read().split()[0])
        os.kill(init_pid, signal.SIGTERM)
        return proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# The namespaces a station runs in here, as run.sh starts it: its own user,
# network, host name, mounts and processes (ns-init is their first process).
NAMESPACES = ["unshare", "--user", "--map-root-user", "--net", "--uts", "--mount", "--pid", "--fork", "--mount-proc",
              "--kill-child=SIGTERM"]


def start_station(ns_init, root, program, env, stderr=subprocess.DEVNULL):
    """Starts program (zel, or a script that runs it) under ns-init on the
    board root, in namespaces of its own; stop it with stop_station. env is
    the whole environment (ZEL_ROOT is dropped: the root is the one named)."""
    env = dict(env)
    env.pop("ZEL_ROOT", None)
    return subprocess.Popen(NAMESPACES + [ns_init, root, program], env=env, stdout=subprocess.DEVNULL,
                            stderr=stderr)


class StderrCollector:
    """Reads a process's stderr pipe on a thread of its own, so that the
    process never blocks on a full pipe; text holds what came so far."""

    def __init__(self, proc):
        self.proc = proc
        self.text = b""
        self.thread = threading.Thread(target=self.collect, daemon=True)
        self.thread.start()

    def collect(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            self.text += chunk

    def join(self, seconds):
        self.thread.join(seconds)


def last_second_sounds(raw_path):
    """Whether the last second of the playback file holds anything but
    silence."""
    try:
        with open(raw_path, "rb") as f:
            f.seek(-SAMPLE_RATE * 2, os.SEEK_END)
            return any(f.read())
    except OSError:
        return False


def peak_frequency(raw_path, seconds_from_end, length):
    """The frequency of sox's spectrum peak over a window near the end: a
    gap of a packet or two must not move it, as it moves sox's rough
    frequency."""
    size = os.path.getsize(raw_path)
    start = max(0.0, size / 2 / SAMPLE_RATE - seconds_from_end)
    result = subprocess.run(
        ["sox", "-t", "raw", "-r", str(SAMPLE_RATE), "-e", "signed", "-b", "16", "-c", "1", raw_path, "-n",
         "trim", "%.3f" % start, "%.3f" % length, "stat", "-freq"], capture_output=True, text=True, check=True)
    spectrum = []
    for line in result.stderr.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                spectrum.append((float(parts[0]), float(parts[1])))
            except ValueError:
                pass
    return max(spectrum, key=lambda fp: fp[1])[0]


class WholeStation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_a_station_runs_here(ARGS.zel, ("sox", "socat", "ip"))
        cls.tmp = tempfile.mkdtemp(prefix="zel-whole-station-")
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run([ARGS.mkroot, cls.root], check=True, stdout=subprocess.DEVNULL)
        scenario = os.path.join(cls.root, "etc", "hostsim.scenario")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        roles = os.path.join(cls.root, "etc", "hostsim-roles")
        os.makedirs(roles)
        with open(os.path.join(roles, "%d.json" % ROLE_ID), "w") as f:
            json.dump(stacked_role(os.path.join(cls.root, "etc", "default_roles.json")), f)
        # The station fetches its role from the host (not the built-in one).
        ini = os.path.join(cls.root, "mnt", "flash", "zel.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("[General]\n", "[General]\ndefaultRoleURL=/api/1/roles/1\n"
                                 "roleURL=/api/1/roles/%d\n" % ROLE_ID, 1))
        cls.pc_host_name = socket.gethostname()
        # SIM_ETH0_LEASE: the Ethernet network's DHCP server (the station
        # connects to its host once eth0 has an address).
        env = dict(os.environ, HOSTSIM=ARGS.hostsim, ZEL_REAL=ARGS.zel, SIM_ETH0_LEASE="10.20.0.2/24",
                   ZEL_SIM_HOST_HTTP_PORT=str(HOST_HTTP_PORT),
                   HOSTSIM_ARGS="--scenario %s --tone %d --http 127.0.0.1:%d --roles %s"
                   % (scenario, TONE_HZ, HOST_HTTP_PORT, roles))
        cls.started = time.monotonic()
        cls.proc = start_station(ARGS.ns_init, cls.root, ARGS.station, env, stderr=subprocess.PIPE)
        cls.stderr = StderrCollector(cls.proc)
        cls.hostsim_out = os.path.join(cls.root, "var", "log", "hostsim.out")
        cls.messages = os.path.join(cls.root, "var", "log", "messages")
        cls.link_up = wait_for(lambda: "data link up" in read(cls.hostsim_out), 60)
        cls.link_up_seconds = time.monotonic() - cls.started
        cls.authenticated = wait_for(lambda: "HandleAuthenticated" in read(cls.messages), 20)
        cls.logged_in = wait_for(lambda: "Manager::LoginParticipant()" in read(cls.messages), 20)
        cls.logged_in_seconds = time.monotonic() - cls.started
        # The role's stacked group joins its members; then a few seconds of
        # tone past the jitter buffer's fill.
        cls.joined = wait_for(lambda: re.search(r"rx 9500 \S+ 6, 1", read(cls.hostsim_out)), 20)
        cls.role_fetched_twice = wait_for(
            lambda: read(cls.hostsim_out).count("http GET /api/1/roles/%d 200" % ROLE_ID) >= 2, 20)
        # Three seconds of the host's tone played past the join (the jitter
        # buffer's fill included), as the device wrote them.
        raw = os.path.join(cls.root, "run", "pcm-playback.raw")
        joined_at = os.path.getsize(raw) if os.path.exists(raw) else 0
        cls.tone_played = wait_for(
            lambda: os.path.exists(raw) and os.path.getsize(raw) >= joined_at + 3 * SAMPLE_RATE * 2
            and last_second_sounds(raw), 60)
        # Talk A latches on a tap, and a second tap goes back to listening:
        # each step waits for the host to hear of it on both members.
        cls.before_talk = read(cls.hostsim_out)

        def talk_seen(state):
            text = read(cls.hostsim_out)[len(cls.before_talk):]
            return all(re.search(r"rx 9500 \S+ %d, %d" % (conference, state), text) for conference in (5, 6))

        tap(cls.root, TALK_A)
        cls.talked = wait_for(lambda: talk_seen(2), 20)
        tap(cls.root, TALK_A)
        cls.listened = wait_for(
            lambda: re.search(r"rx 9500 \S+ 5, 2[\s\S]*rx 9500 \S+ 5, 1", read(cls.hostsim_out)[len(cls.before_talk):])
            and re.search(r"rx 9500 \S+ 6, 2[\s\S]*rx 9500 \S+ 6, 1", read(cls.hostsim_out)[len(cls.before_talk):]),
            20)
        cls.after_talk = read(cls.hostsim_out)
        cls.fifo_dump = cls.read_pipe(os.path.join(cls.root, "var", "tmp", "presence.fifo"))
        # The live status through the REST bridge, as a host would ask it.
        cls.live_status = subprocess.run(
            ["curl", "-sS", "--max-time", "20", "--unix-socket", os.path.join(cls.root, "run", "rest.sock"),
             "http://station/api/1/liveStatus"], capture_output=True, text=True).stdout
        cls.stop_status = cls.stop()
        cls.stderr.join(10)

    @staticmethod
    def read_pipe(path):
        result = {}

        def reader():
            try:
                with open(path) as f:
                    result["text"] = f.read()
            except OSError as e:
                result["text"] = "error: %s" % e

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        t.join(15)
        return result.get("text", "timed out")

    @classmethod
    def stop(cls):
        return stop_station(cls.proc)

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("ZEL_KEEP_ROOT"):
            sys.stderr.write("root kept at %s\n" % cls.root)
        else:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_board_preparation_host_name_and_firewall_rule(self):
        commands = read(os.path.join(self.root, "var", "log", "commands.log"))
        self.assertIn("insmod /usr/sbin/drivers/audio.ko dpl_processor_board_type=beltpack_arm", commands)
        self.assertIn("insmod /usr/sbin/drivers/drv260x.ko", commands)
        self.assertIn("mknod /dev/pcmrnwout c 245 11", commands)
        self.assertIn("iptables -A OUTPUT -o eth0 -p udp --destination-port 514 -j DROP", commands)
        self.assertRegex(commands, r"hostname zel-[0-9a-f]+\n")
        # The user id of the sim root's eth0 address 02:5a:45:00:00:01.
        self.assertEqual(read(os.path.join(self.root, "etc", "hostname")), "zel-1000045\n")

    def test_the_host_answers_the_call_and_authenticates_the_station(self):
        self.assertTrue(self.link_up, read(self.hostsim_out))
        out = read(self.hostsim_out)
        self.assertRegex(out, r"call \d+ from client_oxr\.\S+ at 127\.0\.0\.1:6001")
        self.assertIn("tx 11000 CSxMsg2x8", out)
        self.assertIn("tx 9002 CSxMsgConferenceList 5 'Alpha' 255; 6 'Bravo' 255", out)
        self.assertTrue(self.authenticated, "the station never handled the host's authentication")
        sys.stderr.write("start to data link up: %.2f s\n" % self.link_up_seconds)

    def test_the_hosts_tone_arrives_at_its_pitch(self):
        raw = os.path.join(self.root, "run", "pcm-playback.raw")
        self.assertTrue(os.path.exists(raw))
        self.assertTrue(self.tone_played, "no three seconds of tone played after the join")
        # The playback device runs from the call on, at the device's pace.
        self.assertGreater(os.path.getsize(raw), 2 * SAMPLE_RATE * 2)
        # The talker is heard while the station listens (the talk key went
        # back to listening before the end).
        with open(raw, "rb") as f:
            f.seek(-SAMPLE_RATE * 2, os.SEEK_END)
            self.assertTrue(any(f.read()), "the station plays silence although it joined Alpha, where "
                            "hostsim's talker speaks")
        self.assertEqual(read(os.path.join(self.root, "sys", "module", "audio", "parameters",
                                           "dpl_processor_board_type")), "beltpack_arm\n")
        frequency = peak_frequency(raw, 2.0, 1.0)
        self.assertAlmostEqual(frequency, TONE_HZ, delta=TONE_HZ * 0.03)

    def test_the_presence_pipe_gives_one_framed_dump(self):
        self.assertTrue(self.fifo_dump.startswith("\n*** Start of Presence Model Dump ***\n"), self.fifo_dump[:200])
        self.assertTrue(self.fifo_dump.endswith("*** End of Presence Model Dump ***\n\n"))
        self.assertIn("\nMain VoiceClient ", self.fifo_dump)
        self.assertIn("\nProgram VoiceClient ( null )", self.fifo_dump)

    def test_sigterm_stops_the_station_in_order_and_the_pc_is_unchanged(self):
        stderr = self.stderr.text.decode(errors="replace")
        self.assertEqual(self.stop_status, 0, stderr[-2000:])
        messages = read(self.messages)
        self.assertIn("Application stopping (signal 15)", messages)
        self.assertIn("Application stopped", messages)
        # main returns: the process-wide objects end after the application
        # without a fault (a sanitizer build reports any use of what the
        # application took with it).
        self.assertNotIn("handle_signal", messages)
        for report in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
            start = stderr.find(report)
            self.assertEqual(start, -1, stderr[max(0, start - 100):start + 3000])
        # The host heard the station hang up before its OXP side ended.
        self.assertRegex(read(self.hostsim_out), r"call \d+ ended: ")
        self.assertEqual(socket.gethostname(), self.pc_host_name)

    def test_login_and_presence_burst(self):
        self.assertTrue(self.logged_in, read(self.messages)[-3000:])
        messages = read(self.messages)
        # Logged in as the station's own participant, with the host's router address.
        self.assertRegex(messages, r"Manager::LoginParticipant\(\) oxpAddress=7fff:1:0:0 key= part-key\[ 1000045 \]")
        # The burst: both conferences of the list reached the main voice client,
        # and the presence model holds them.
        self.assertIn("OnConferenceConfigUpdated: conf-key[ 5 ]", messages)
        self.assertIn("OnConferenceConfigUpdated: conf-key[ 6 ]", messages)
        self.assertIn("Alpha", self.fifo_dump)
        self.assertIn("Bravo", self.fifo_dump)
        sys.stderr.write("start to logged in: %.2f s\n" % self.logged_in_seconds)

    def test_the_live_status_names_the_participant_the_host_knows(self):
        self.assertTrue(self.logged_in, read(self.messages)[-3000:])
        entry = json.loads(self.live_status)[0]
        self.assertEqual(entry["id"], 0x1000045, self.live_status)
        self.assertEqual(entry["res"], "/api/1/devices/0/endpoints/%d" % 0x1000045)
        self.assertNotEqual(entry["state"], "Un-paired")
        self.assertEqual(len(entry["keysets"]), 2)
        self.assertIsInstance(entry.get("uptime", 0.0), float)

    def test_role_command_and_stacked_keyset_group_joins(self):
        out = read(self.hostsim_out)
        # The role is fetched at login and again on the host's role command
        # (34); the station reports the applied role back.
        self.assertTrue(self.role_fetched_twice, out)
        self.assertIn("http PUT /api/1/roles/%d 200" % ROLE_ID, out)
        self.assertIn('"stackedKeyLabel": "Crew"', out)
        # Keyset 1's stacked group listens to both of its conferences.
        self.assertTrue(self.joined, out)
        self.assertIn("rx 9500 CSxMsg8_4 5, 1", out)
        self.assertIn("rx 9500 CSxMsg8_4 6, 1", out)
        self.assertIn("Manager::LoginParticipant()", read(self.messages))
        # The members get the stacked key's volume; the group's own link
        # sends no volume of its own.
        self.assertRegex(out, r"rx 21000 CSxMsg8_4 5, \d+")
        self.assertRegex(out, r"rx 21000 CSxMsg8_4 6, \d+")
        self.assertNotRegex(out, r"rx 21000 \S+ 252,")

    def test_a_talk_key_through_the_input_device_talks_and_listens_again(self):
        self.assertTrue(self.talked, self.after_talk[-2000:])
        self.assertTrue(self.listened, self.after_talk[-2000:])
        talk = self.after_talk[len(self.before_talk):]
        # Tapped once: latched talk on both members; tapped again: listen.
        for conference in (5, 6):
            first = talk.index("rx 9500 CSxMsg8_4 %d, 2" % conference)
            self.assertIn("rx 9500 CSxMsg8_4 %d, 1" % conference, talk[first:])
        self.assertNotRegex(talk, r"rx 21000 \S+ 252,")

class StartupMessageOption(unittest.TestCase):
    """zel -f: four lines on display 0, then the end, without a station."""

    def setUp(self):
        if native_machine() is None or elf_machine(ARGS.zel) != native_machine():
            self.skipTest("zel is not built for this machine")
        self.tmp = tempfile.mkdtemp(prefix="zel-f-option-")
        self.root = os.path.join(self.tmp, "root")
        subprocess.run([ARGS.mkroot, self.root], check=True, stdout=subprocess.DEVNULL)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_zel(self, *args):
        env = dict(os.environ, ZEL_ROOT=self.root)
        return subprocess.run([ARGS.zel, *args], env=env, capture_output=True, text=True, timeout=60)

    def lit_pixels(self):
        with open(os.path.join(self.root, "run", "oled0.pbm"), "rb") as f:
            data = f.read()
        # P4 header: "P4\n128 64\n", then 1024 bytes of pixels.
        return sum(bin(b).count("1") for b in data[-1024:])

    def test_four_lines_are_drawn_and_the_program_ends(self):
        blank = self.run_zel("-f")
        self.assertEqual(blank.returncode, 255)
        only_the_boot_line = self.lit_pixels() if os.path.exists(os.path.join(self.root, "run", "oled0.pbm")) else 0
        result = self.run_zel("-f", "Updating", "firmware", "please", "wait")
        self.assertEqual(result.returncode, 255)
        self.assertIn("ZEL: option '-f' provided with 4 parameters ...", result.stderr)
        self.assertGreater(self.lit_pixels(), only_the_boot_line + 200)
        self.assertFalse(os.path.exists(os.path.join(self.root, "var", "log", "commands.log")),
                         "the station must not start")

    def test_a_wrong_number_of_lines_is_refused(self):
        result = self.run_zel("-f", "two", "lines")
        self.assertEqual(result.returncode, 255)
        self.assertIn("ZEL: option '-f' provided with 2 parameters ...", result.stderr)
        self.assertIn("ZEL: you need to provide 4 strings following this option !!!", result.stderr)


def main():
    global ARGS
    ARGS, rest = parse_station_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
