#!/usr/bin/env python3
"""hostsim end to end, with oxpcall as the station on 127.0.0.1.

A station that presents the key gets its call answered, the data link up,
the authentication and the scenario's burst; its requests are answered as
the scenario (or the host's own rules) say and recorded as "rx" lines; two
stations are served at once; a wrong key is not answered; role documents
are served and role reports recorded over HTTP with the Basic credential;
the SOAP login and update-status are answered as scripted and recorded;
timed steps send, hang up and fall silent; tones go both ways, as spoken
by a participant the station hears, and are recorded, one file per call;
--echo sends a station what it says; the documented command line serves a
station inside a network namespace, roles on port 80;
bad input exits 2 with a clear message.

usage: hostsim_test.py PATH_TO_HOSTSIM PATH_TO_OXPCALL
"""
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HOSTSIM = None
OXPCALL = None
KEY = "0123456789abcdef0123456789ABCDEF"
# A powerline statistics report as the station posts it (compact JSON).
PLSTAT = (b'{"stationname":"bp-7","key":"2a","name":"Alice","Collision":"0","Error":"0",'
          b'"CentralStationRxBw":"110","CentralStationTxBw":"90","Voltage pos":"5.1","Voltage neg":"-5",'
          b'"CCoMacAddress":"00:b0:52:00:00:99","CCoSerialNumber":"SIM-CCO-0001"}')

SCENARIO = """\
# a host with two conferences
authenticate 7 0x7fff000100000000
conference 5 3 Production
conference 6 1 Stage
participant 0x2a 5 11 2 Alice Smith
link 5 0x10001 3 1
send 10023 CSxMsg1x4 0
on 20000 4000 CSxMsg1x4 $1
ignore 21020
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_port_tcp():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """One hostsim process; its stderr is read by a thread so that the test
    waits for "listening on" without sleeping."""

    # Every one started, so that a test that fails before its stop leaves
    # none running (tearDown ends them).
    started = []

    def __init__(self, args):
        self.proc = subprocess.Popen(HOSTSIM + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        Host.started.append(self)
        self.err = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.err.append(line)
            if "listening on" in line:
                self.ready.set()
        self.ready.set()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out = self.proc.stdout.read()
        self.proc.stdout.close()
        self.proc.wait(timeout=30)
        self.reader.join(timeout=5)
        self.proc.stderr.close()
        return self.proc.returncode, out.splitlines(), "".join(self.err)


def station(port, lines, key=KEY, duration=3, extra=()):
    """One oxpcall call with the data link; returns (exit code, stdout lines)."""
    result = subprocess.run(
        OXPCALL + ["--call", "127.0.0.1:%d" % port, "--key", key, "--data", "--duration", str(duration)] + list(extra),
        input="".join(l + "\n" for l in lines), capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.splitlines()


def stations_at_once(calls):
    """Runs the station calls side by side; returns their results in order."""
    results = [None] * len(calls)

    def run(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class HostsimTest(unittest.TestCase):
    def start_host(self, extra=()):
        self.port = free_port()
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "scenario")
        with open(path, "w") as f:
            f.write(SCENARIO)
        host = Host(["--listen", "127.0.0.1:%d" % self.port, "--scenario", path] + list(extra))
        self.assertTrue(host.ready.wait(30), "hostsim never got ready")
        return host

    def tearDown(self):
        for host in Host.started:
            if host.proc.poll() is None:
                host.proc.kill()
                host.proc.wait()
        Host.started.clear()
        if hasattr(self, "dir"):
            self.dir.cleanup()

    def test_call_is_authenticated_gets_the_burst_and_its_requests_answered(self):
        host = self.start_host(["--key", KEY])
        code, lines = station(self.port, ["9500 CSxMsg8_4 5, 2", "20000 CSxMsg1x4 1", "21020 CSxMsg1x8 9",
                                          "9000 CSxMsg1x4 1", "9700 CSxMsg1x4 0"])
        hcode, hlines, herr = host.stop()
        self.assertEqual(code, 0, lines)
        self.assertEqual(hcode, 0, herr)
        rx = [l for l in lines if l.startswith("rx ")]
        # Authentication first, then the burst in file order (each
        # participant's presence before its conference link), then answers.
        self.assertEqual(rx[:6], ["rx 11000 CSxMsg2x8 7, %d" % 0x7fff000100000000,
                                  "rx 9002 CSxMsgConferenceList 5 'Production' 3; 6 'Stage' 1",
                                  "rx 10002 CSxMsgClientStatus part-key[ 2a ], '11, '4, 'Alice Smith",
                                  "rx 9625 CSxMsgParticipantList 42 5 11 2 'Alice Smith'",
                                  "rx 9702 CSxMsgConferenceLinkList 5 65537 3 1",
                                  "rx 10023 CSxMsg1x4 0"])
        self.assertEqual(rx.count("rx 9702 CSxMsgConferenceLinkList 5 65537 3 1"), 2)  # burst and answer
        self.assertIn("rx 9505 CSxMsg8_4 5, 2", rx)  # the host's own rule: granted as asked
        self.assertIn("rx 4000 CSxMsg1x4 1", rx)  # the scenario's rule with the request's field
        self.assertNotIn("21025", " ".join(rx))  # ignored
        self.assertEqual(rx.count("rx 9002 CSxMsgConferenceList 5 'Production' 3; 6 'Stage' 1"), 2)
        for line in ["rx 9500 CSxMsg8_4 5, 2", "rx 20000 CSxMsg1x4 1", "rx 21020 CSxMsg1x8 9",
                     "rx 9000 CSxMsg1x4 1"]:
            self.assertIn(line, hlines)
        self.assertIn("data link up", herr)

    def test_two_stations_at_once(self):
        host = self.start_host(["--key", KEY])
        results = stations_at_once(
            [lambda i=i: station(self.port, ["9500 CSxMsg8_4 %d, 1" % (10 + i)], duration=4) for i in range(2)])
        hcode, hlines, herr = host.stop()
        for i, (code, lines) in enumerate(results):
            self.assertEqual(code, 0, lines)
            self.assertIn("rx 11000 CSxMsg2x8 7, %d" % 0x7fff000100000000, lines)
            self.assertIn("rx 9505 CSxMsg8_4 %d, 1" % (10 + i), lines)
            self.assertIn("rx 9500 CSxMsg8_4 %d, 1" % (10 + i), hlines)
        self.assertEqual(herr.count("data link up"), 2, herr)

    def test_key_is_read_from_a_sim_root_and_a_wrong_key_is_not_answered(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "mnt", "flash"))
            with open(os.path.join(root, "mnt", "flash", "zel.ini"), "w") as f:
                f.write("[General]\noxpCallKey=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n[Connection]\noxpCallKey=%s\n" % KEY)
            host = self.start_host(["--root", root])
            code, lines = station(self.port, [], key="F" * 32, duration=1, extra=["--time-scale", "20"])
            self.assertEqual(code, 1, lines)
            self.assertIn("not-established", lines[-1])
            code, lines = station(self.port, [], duration=1)
            hcode, _, herr = host.stop()
        self.assertEqual(code, 0, lines)
        self.assertIn("rx 11000 CSxMsg2x8 7, %d" % 0x7fff000100000000, lines)
        self.assertEqual(herr.count("data link up"), 1, herr)

    def test_timed_steps_send_hang_up_and_fall_silent(self):
        cases = [
            # (scenario, oxpcall options, outcome, line that must arrive)
            ("after 0.3 send 10023 CSxMsg1x4 9\nafter 0.6 hangup\n", [], "ended-remote", "rx 10023 CSxMsg1x4 9"),
            # A silent host is a lost link: the engine's time-out ends the call
            # (its clock sped up so the test stays short).
            ("after 0.3 silence\n", ["--time-scale", "20"], "lost", "rx 11000 CSxMsg2x8 1, %d" % 0x7fff000100000000),
        ]
        for text, extra, outcome, expected in cases:
            with self.subTest(scenario=text):
                self.port = free_port()
                with tempfile.TemporaryDirectory() as d:
                    path = os.path.join(d, "scenario")
                    with open(path, "w") as f:
                        f.write(text)
                    host = Host(["--key", KEY, "--listen", "127.0.0.1:%d" % self.port, "--scenario", path])
                    self.assertTrue(host.ready.wait(30), "hostsim never got ready")
                    code, lines = station(self.port, [], duration=30, extra=extra)
                    hcode, _, herr = host.stop()
                self.assertEqual(hcode, 0, herr)
                self.assertTrue(lines[-1].startswith("oxpcall: " + outcome), lines)
                self.assertIn(expected, lines)

    def test_the_hangup_file_hangs_up_every_call_when_it_appears(self):
        """A test's "the host hangs up now": the call is up until the file
        appears, then hostsim hangs it up and removes the file."""
        with tempfile.TemporaryDirectory() as d:
            hangup = os.path.join(d, "hangup")
            host = self.start_host(["--key", KEY, "--hangup-file", hangup])
            result = {}
            caller = threading.Thread(target=lambda: result.update(call=station(self.port, [], duration=30)))
            caller.start()
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not any("data link up" in l for l in host.err):
                time.sleep(0.05)
            with open(hangup, "w"):
                pass
            caller.join(timeout=60)
            hcode, _, herr = host.stop()
            self.assertFalse(os.path.exists(hangup))
        code, lines = result["call"]
        self.assertEqual(hcode, 0, herr)
        self.assertIn("data link up", herr)
        self.assertIn("asked to hang up", herr)
        self.assertTrue(lines[-1].startswith("oxpcall: ended-remote"), lines)

    def test_tones_are_sent_and_recorded_both_ways(self):
        """The host's audio goes out as spoken by the first talking participant
        of a conference the station joined: oxpcall (user id 1) hears the
        participant with key 1 of conference 5, not the one of conference 6."""
        talkers = ("participant 0x2a 6 11 3 Other\n"
                   "participant 1 5 11 2 Talker\n")
        for join, heard in (("5", True), ("6", False)):
            with self.subTest(join=join), tempfile.TemporaryDirectory() as d:
                host_wav, station_wav = os.path.join(d, "host.wav"), os.path.join(d, "station.wav")
                path = os.path.join(d, "scenario")
                with open(path, "w") as f:
                    f.write(talkers)
                self.port = free_port()
                host = Host(["--key", KEY, "--listen", "127.0.0.1:%d" % self.port, "--tone", "440",
                             "--record", host_wav, "--scenario", path])
                self.assertTrue(host.ready.wait(30), "hostsim never got ready")
                code, lines = station(self.port, ["9500 CSxMsg8_4 %s, 2" % join], duration=3,
                                      extra=["--tone", "1000", "--record", station_wav])
                hcode, _, herr = host.stop()
                self.assertEqual(code, 0, lines)
                self.assertEqual(hcode, 0, herr)
                talker = "audio sent as participant 1 (Talker)" if heard else "audio sent as participant 42 (Other)"
                self.assertIn(talker, herr)
                for path, hz, sent in ((host_wav, 1000, True), (station_wav, 440, heard)):
                    # A window past the jitter buffer's fill, before the hang-up.
                    stat = subprocess.run(["sox", path, "-n", "trim", "1", "1.2", "stat"], capture_output=True,
                                          text=True, check=True).stderr
                    rms = float(re.search(r"RMS\s+amplitude:\s+([\d.]+)", stat).group(1))
                    if not sent:
                        self.assertLess(rms, 0.001, stat)
                        continue
                    frequency = float(re.search(r"Rough\s+frequency:\s+(\d+)", stat).group(1))
                    self.assertAlmostEqual(frequency, hz, delta=hz * 0.05, msg=stat)
                    self.assertGreater(rms, 0.1, stat)

    def frequency_and_rms(self, path):
        # A window past the jitter buffer's fill, before the hang-up.
        stat = subprocess.run(["sox", path, "-n", "trim", "1", "1.2", "stat"], capture_output=True, text=True,
                              check=True).stderr
        return (float(re.search(r"Rough\s+frequency:\s+(\d+)", stat).group(1)),
                float(re.search(r"RMS\s+amplitude:\s+([\d.]+)", stat).group(1)), stat)

    def test_each_call_is_recorded_in_a_file_of_its_own(self):
        with tempfile.TemporaryDirectory() as d:
            record = os.path.join(d, "rec.wav")
            host = self.start_host(["--key", KEY, "--record", record])
            tones = (1000, 600)
            results = stations_at_once(
                [lambda hz=hz: station(self.port, [], duration=4, extra=["--tone", str(hz)]) for hz in tones])
            hcode, _, herr = host.stop()
            self.assertEqual(hcode, 0, herr)
            self.assertEqual([r[0] for r in results], [0, 0], results)
            found = []
            for path in (record, os.path.join(d, "rec.2.wav")):
                self.assertIn("recorded in " + path, herr)
                frequency, rms, stat = self.frequency_and_rms(path)
                self.assertGreater(rms, 0.05, stat)
                found.append(min(tones, key=lambda hz: abs(hz - frequency)))
                self.assertAlmostEqual(frequency, found[-1], delta=found[-1] * 0.05, msg=stat)
            self.assertEqual(sorted(found), sorted(tones))
            self.assertFalse(os.path.exists(os.path.join(d, "rec.3.wav")))

    def test_echo_sends_a_station_what_it_says(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "scenario")
            with open(path, "w") as f:
                f.write("participant 1 5 11 2 Talker\n")
            self.port = free_port()
            host = Host(["--key", KEY, "--listen", "127.0.0.1:%d" % self.port, "--echo", "--scenario", path])
            self.assertTrue(host.ready.wait(30), "hostsim never got ready")
            station_wav = os.path.join(d, "station.wav")
            code, lines = station(self.port, ["9500 CSxMsg8_4 5, 2"], duration=3,
                                  extra=["--tone", "700", "--record", station_wav])
            hcode, _, herr = host.stop()
            self.assertEqual(code, 0, lines)
            self.assertEqual(hcode, 0, herr)
            self.assertIn("audio sent as participant 1 (Talker)", herr)
            frequency, rms, stat = self.frequency_and_rms(station_wav)
            self.assertAlmostEqual(frequency, 700, delta=35, msg=stat)
            self.assertGreater(rms, 0.05, stat)

    def test_the_documented_command_line_serves_a_station_inside_its_namespace(self):
        """As in the whole-station run: inside a network namespace of its own,
        hostsim reads the key from the station's root, answers on the root's
        mediaServer (its default 127.0.0.1:4569) and serves roles on port 80."""
        if os.environ.get("ZEL_TEST_EMULATOR") or subprocess.run(
                ["unshare", "-rn", "true"], capture_output=True).returncode != 0:
            self.skipTest("no user and network namespace here")
        credential = "YWRtaW46c2VjcmV0"
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "root", "mnt", "flash"))
            with open(os.path.join(d, "root", "mnt", "flash", "zel.ini"), "w") as f:
                f.write("[Connection]\noxpCallKey=%s\n" % KEY)
            os.makedirs(os.path.join(d, "roles"))
            with open(os.path.join(d, "roles", "3.json"), "w") as f:
                f.write('{"label": "Stage"}')
            with open(os.path.join(d, "scenario"), "w") as f:
                f.write(SCENARIO)
            inner = r"""
import subprocess, sys, urllib.request
hostsim, oxpcall, d, key, credential = sys.argv[1:6]
host = subprocess.Popen([hostsim, "--root", d + "/root", "--scenario", d + "/scenario", "--http", "127.0.0.1:80",
                         "--roles", d + "/roles", "--http-credential", credential],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    for line in host.stderr:
        if "listening on" in line:
            break
    request = urllib.request.Request("http://127.0.0.1:80/api/1/roles/3",
                                     headers={"Authorization": "Basic " + credential})
    print("role", urllib.request.urlopen(request, timeout=10).read().decode())
    station = subprocess.run([oxpcall, "--call", "127.0.0.1:4569", "--key", key, "--data", "--duration", "2"],
                             input="", capture_output=True, text=True, timeout=60)
    print("station", station.returncode)
    print(station.stdout)
    host.terminate()
    out, _ = host.communicate(timeout=30)
    print("host", host.returncode)
    print(out)
finally:
    # A failed step must not leave hostsim (and with it the namespace) behind.
    if host.poll() is None:
        host.kill()
        host.wait()
"""
            r = subprocess.run(["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec python3 -c "$0" "$@"',
                                inner, HOSTSIM[-1], OXPCALL[-1], d, KEY, credential],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('role {"label": "Stage"}', r.stdout)
            self.assertIn("station 0", r.stdout)
            self.assertIn("host 0", r.stdout)
            self.assertIn("rx 11000 CSxMsg2x8 7, %d" % 0x7fff000100000000, r.stdout)
            self.assertIn("http GET /api/1/roles/3 200", r.stdout)

    def test_an_address_of_its_own_namespace_is_served(self):
        """Outside a network namespace of its own hostsim serves loopback
        only; inside one (a test's main station behind a station's eth0) it
        answers calls and SOAP on an address of an interface there."""
        if os.environ.get("ZEL_TEST_EMULATOR") or subprocess.run(
                ["unshare", "-rn", "true"], capture_output=True).returncode != 0:
            self.skipTest("no user and network namespace here")
        inner = r"""
import subprocess, sys
hostsim, oxpcall, key = sys.argv[1:4]
host = subprocess.Popen([hostsim, "--key", key, "--listen", "10.99.0.1:4569", "--soap", "10.99.0.1:6001"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
for line in host.stderr:
    print(line, end="")
    if "listening on" in line:
        break
station = subprocess.run([oxpcall, "--call", "10.99.0.1:4569", "--key", key, "--data", "--duration", "1"],
                         input="", capture_output=True, text=True, timeout=60)
print("station", station.returncode)
host.terminate()
out, err = host.communicate(timeout=30)
print("host", host.returncode, err)
"""
        r = subprocess.run(["unshare", "-rn", "sh", "-c",
                            "ip link set lo up && ip link add v0 type veth peer name v1 && "
                            "ip addr add 10.99.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
                            'exec python3 -c "$0" "$@"', inner, HOSTSIM[-1], OXPCALL[-1], KEY],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("serving SOAP on 10.99.0.1:6001", r.stdout)
        self.assertIn("listening on 10.99.0.1:4569", r.stdout)
        self.assertIn("station 0", r.stdout)
        self.assertIn("host 0", r.stdout)

    def test_roles_are_served_and_reports_recorded_with_the_credential(self):
        credential = "YWRtaW46c2VjcmV0"  # admin:secret
        with tempfile.TemporaryDirectory() as roles:
            document = '{"label": "Stage left", "type": "TB-220", "settings": {}}'
            with open(os.path.join(roles, "3.json"), "w") as f:
                f.write(document)
            http_port = free_port_tcp()
            host = self.start_host(["--key", KEY, "--http", "127.0.0.1:%d" % http_port, "--roles", roles,
                                    "--http-credential", credential])
            base = "http://127.0.0.1:%d" % http_port
            auth = {"Authorization": "Basic " + credential}
            cases = [
                ("GET", "/api/1/roles/3", auth, None, 200, document),
                ("GET", "/api/1/roles/3", {"Authorization": "Basic eDp5"}, None, 401, None),
                ("GET", "/api/1/roles/3", {}, None, 401, None),
                ("GET", "/api/1/roles/4", auth, None, 404, None),
                ("GET", "/api/1/roles/", auth, None, 404, None),
                ("GET", "/api/1/roles/x3", auth, None, 404, None),
                ("GET", "/api/2/roles/3", auth, None, 404, None),
                ("PUT", "/api/1/roles/3", auth, b'{"settings": {"a": 1}}', 200, None),
                ("PUT", "/api/1/roles/3", {}, b'{"settings": {"b": 2}}', 401, None),
                ("POST", "/_api/diagnostics", auth, b'{"name": "/var/tmp/r.txt", "contents": "0 - x\\n"}', 200,
                 None),
                ("POST", "/_api/diagnostics", {}, b'{"name": "/var/tmp/q.txt"}', 401, None),
                ("GET", "/_api/diagnostics", auth, None, 404, None),
                # The station's powerline statistics, as its sender posts them.
                ("POST", "/api/1/plstatinfo", auth, PLSTAT, 200, '{"ok":true}'),
                ("POST", "/api/1/plstatinfo", {}, b'{"stationname": "Intruder"}', 401, None),
                ("POST", "/api/1/plstatinfo", {"Authorization": "Basic eDp5"}, b'{"stationname": "Wrong"}', 401,
                 None),
                ("GET", "/api/1/plstatinfo", auth, None, 404, None),
            ]
            for method, path, headers, body, status, expected in cases:
                with self.subTest(method=method, path=path, headers=headers):
                    request = urllib.request.Request(base + path, data=body, method=method,
                                                     headers=dict(headers, **{"Content-Type": "application/json"}))
                    try:
                        with urllib.request.urlopen(request, timeout=10) as answer:
                            code, text = answer.status, answer.read().decode()
                    except urllib.error.HTTPError as e:
                        code, text = e.code, None
                    self.assertEqual(code, status)
                    if expected is not None:
                        self.assertEqual(text.strip(), expected)
            hcode, hlines, herr = host.stop()
        self.assertEqual(hcode, 0, herr)
        self.assertIn("http GET /api/1/roles/3 200", hlines)
        self.assertIn('http PUT /api/1/roles/3 200 {"settings": {"a": 1}}', hlines)
        self.assertIn("http PUT /api/1/roles/3 401", hlines)
        self.assertIn('http POST /_api/diagnostics 200 {"name": "/var/tmp/r.txt", "contents": "0 - x\\n"}', hlines)
        self.assertNotIn("q.txt", "\n".join(hlines))  # an unauthorised report is not taken
        self.assertNotIn("b\": 2", "\n".join(hlines))  # an unauthorised report is not taken
        self.assertNotIn(credential, "\n".join(hlines) + herr)
        # Recorded as it came, on one line; the refused ones not at all.
        self.assertIn("http POST /api/1/plstatinfo 200 " + PLSTAT.decode(), hlines)
        self.assertEqual(len([line for line in hlines if "plstatinfo" in line]), 4, hlines)
        self.assertEqual(len([line for line in hlines if line.startswith("http POST /api/1/plstatinfo 401")]), 2)
        self.assertNotIn("Intruder", "\n".join(hlines))
        self.assertNotIn("Wrong", "\n".join(hlines))

    def test_soap_login_and_update_status_are_answered_and_recorded(self):
        soap_port = free_port_tcp()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "scenario")
            with open(path, "w") as f:
                f.write("login OK 42 0x7fff000100000000\nupdate-status DONE\n")
            self.port = free_port()
            host = Host(["--key", KEY, "--listen", "127.0.0.1:%d" % self.port, "--scenario", path,
                         "--soap", "127.0.0.1:%d" % soap_port])
            self.assertTrue(host.ready.wait(30), "hostsim never got ready")
            envelope = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
                        '"http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns3="urn:gtwpl"><SOAP-ENV:Body>'
                        '%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
            login = envelope % ("<ns3:gtwpl-authenticatesoftsetuser><username>alice</username>"
                                "<hexPaSsmd5Pswd>5ec4e7</hexPaSsmd5Pswd><version>1.0</version>"
                                "<ipAddress>127.0.0.9</ipAddress><srcCallId>4</srcCallId>"
                                "</ns3:gtwpl-authenticatesoftsetuser>")
            status = envelope % ("<ns3:gtwpl-setUpdateStatus><username>alice</username><status>3</status>"
                                 "</ns3:gtwpl-setUpdateStatus>")
            answers = []
            for body in (login, status):
                request = urllib.request.Request("http://127.0.0.1:%d/" % soap_port, data=body.encode(),
                                                 headers={"Content-Type": "text/xml"})
                with urllib.request.urlopen(request, timeout=10) as answer:
                    answers.append(answer.read().decode())
            hcode, hlines, herr = host.stop()
        self.assertEqual(hcode, 0, herr)
        self.assertIn("<userStatus>OK</userStatus><userId>42</userId>", answers[0])
        self.assertIn("<routerOxpAddress>0x7fff000100000000</routerOxpAddress>", answers[0])
        self.assertIn("<result>DONE</result>", answers[1])
        self.assertIn("soap authenticatesoftsetuser user=alice version=1.0 ip=127.0.0.9", hlines)
        self.assertIn("soap setUpdateStatus user=alice status=3", hlines)
        self.assertNotIn("5ec4e7", "\n".join(hlines) + herr)  # the password hash is never shown

    def test_bad_input_exits_2_with_a_clear_message(self):
        with tempfile.TemporaryDirectory() as d:
            def scenario(text):
                path = os.path.join(d, "s%d" % abs(hash(text)))
                with open(path, "w") as f:
                    f.write(text)
                return path
            cases = [
                (["--key", "12"], "32 hexadecimal digits"),
                ([], "--key and --root"),
                (["--key", KEY, "--root", d], "--key and --root"),
                (["--key", KEY, "--listen", "10.0.0.1:4569"], "loopback"),
                (["--key", KEY, "--listen", "127.0.0.1:0"], "ADDR[:PORT]"),
                (["--key", KEY, "--duration", "-1"], "--duration"),
                (["--key", KEY, "--http", "192.168.1.2:80"], "loopback"),
                (["--key", KEY, "--http-credential", "a b"], "--http-credential"),
                (["--key", KEY, "--soap", "127.0.0.1"], "--soap"),
                (["--key", KEY, "--tone", "5"], "--tone"),
                (["--key", KEY, "--tone", "440:0"], "--tone"),
                (["--key", KEY, "--tone", "440", "--play", "x.wav"], "at most one"),
                (["--key", KEY, "--tone", "440"], "participant that talks"),
                (["--key", KEY, "--echo"], "participant that talks"),
                (["--key", KEY, "--echo", "--tone", "440"], "--echo"),
                (["--key", KEY, "--echo", "--record", os.path.join(d, "r.wav")], "--echo"),
                (["--key", KEY, "--tone", "440", "--scenario", scenario("participant 1 5 11 1 Listener\n")],
                 "participant that talks"),
                (["--key", KEY, "--play", os.path.join(d, "missing.wav")], "missing.wav"),
                (["--key", KEY, "--record", os.path.join(d, "no", "such", "dir.wav")], "cannot write"),
                (["--key", KEY, "--scenario", scenario("login OK x\n")], "line 1: expected 'login"),
                (["--key", KEY, "--scenario", scenario("update-status\n")], "line 1: expected 'update-status"),
                (["--key", KEY, "--scenario", scenario("after x hangup\n")], "line 1: expected 'after"),
                (["--key", KEY, "--scenario", scenario("participant 1 2 3 4\n")], "line 1: expected 'participant"),
                (["--key", KEY, "--scenario", scenario("link 5 7 3\n")], "line 1: expected 'link"),
                (["--key", KEY, "--scenario", scenario("link 5 0x10001\n")], "line 1: expected 'link"),
                (["--key", KEY, "--scenario", scenario("after 1 hangup now\n")], "line 1: expected 'after"),
                (["--key", KEY, "--scenario", scenario("after 1 send 1 CSxMsg1x4 1\n")], "line 1: command 1"),
                (["--key", KEY, "--bogus", "1"], "unknown option"),
                (["--key", KEY, "--scenario"], "needs a value"),
                (["--root", d], "zel.ini"),
                (["--key", KEY, "--scenario", os.path.join(d, "missing")], "cannot read scenario"),
                (["--key", KEY, "--scenario", scenario("conference 5 3 A\nfly 3\n")], "line 2: unknown directive"),
                (["--key", KEY, "--scenario", scenario("send 9500 CSxMsg1x4 1\n")], "line 1: command 9500"),
                (["--key", KEY, "--scenario", scenario("on 9500 9505 CSxMsg8_4 $1, $7\n")], "line 1: "),
                (["--key", KEY, "--scenario", scenario("authenticate x 1\n")], "authenticate"),
                (["--key", KEY, "--scenario", scenario("conference 5 3\n")], "conference KEY"),
                (["--key", KEY, "--scenario", scenario("send 11000 CSxMsg2x8 1\x00, 2\n")], "line 1: not text"),
            ]
            for args, expected in cases:
                with self.subTest(args=args):
                    r = subprocess.run(HOSTSIM + args, capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(expected, r.stderr)
                    self.assertTrue(r.stderr.startswith("hostsim: "), r.stderr)
        r = subprocess.run(HOSTSIM + ["--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--scenario", r.stdout)


if __name__ == "__main__":
    emulator = shlex.split(os.environ.get("ZEL_TEST_EMULATOR", ""))
    HOSTSIM = emulator + [sys.argv[1]]
    OXPCALL = emulator + [sys.argv[2]]
    unittest.main(argv=sys.argv[:1], verbosity=2)
