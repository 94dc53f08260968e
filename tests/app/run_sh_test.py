#!/usr/bin/env python3
"""./run.sh as a person uses it, with the sim build's zel (ZEL_BIN).

It refuses a --bind that is not a literal loopback address; its --help names
every setting; a run shows the station's traces in <root>/var/log/messages;
inside a run the PC is read-only and the board root writable; kill -9 of
run.sh leaves no process, no listening bridge and no fresh root behind; a
SIGTERM of the run's process group never leaves a stop hanging; a
station that reboots at once is started again after a delay, a limited number
of times.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
BANNER = "********** ZEL APPLICATION **********"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_naming(text):
    """Processes whose command line contains text."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def port_listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class RunSh(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "--mount", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("user, network and mount namespaces are not available here")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zel-run-test-")
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        subprocess.run(["rm", "-rf", "--", self.tmp])

    def start(self, *args, zel=None, env=None):
        """run.sh in its own session (so that signals reach only it), with
        fresh roots under the test's folder; output goes to a file."""
        full_env = dict(os.environ, ZEL_BIN=zel or ARGS.zel, TMPDIR=self.tmp, **(env or {}))
        full_env.pop("ZEL_ROOT", None)
        self.out_path = os.path.join(self.tmp, "run%d.out" % len(self.procs))
        out = open(self.out_path, "w")
        proc = subprocess.Popen([ARGS.run_sh, *args], env=full_env, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        out.close()
        self.procs.append(proc)
        return proc

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def wait_for(self, condition, what, limit_s=60):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        self.fail("timed out waiting for %s; run.sh said:\n%s" % (what, self.output()))

    def root_of_run(self):
        for line in self.output().splitlines():
            if line.startswith("== board root "):
                return line[len("== board root "):].strip()
        return None

    def test_bind_takes_only_a_literal_loopback_address(self):
        bad = ["localhost", "127.evil.example", "127.0.0.1.nip.io", "127.0.0.256", "127.1", "0x7f.0.0.1",
               "127.0.0.01", " 127.0.0.1", "10.0.0.1", "0.0.0.0", "::1", ""]
        for address in bad:
            with self.subTest(address=address):
                result = subprocess.run([ARGS.run_sh, "--bind", address], capture_output=True, text=True,
                                        env=dict(os.environ, ZEL_BIN=ARGS.zel), timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("literal loopback address", result.stderr)

    def test_help_names_every_setting(self):
        result = subprocess.run([ARGS.run_sh, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for setting in ("--port", "--bind", "--keep-root", "-- ZEL-ARGS", "ZEL_ROOT=DIR", "ZEL_JOBS=N", "ZEL_BIN"):
            self.assertIn(setting, result.stdout)

    def test_traces_reach_the_roots_syslog_and_zel_takes_its_arguments(self):
        port = free_port()
        proc = self.start("--port", str(port), "--keep-root")
        self.wait_for(lambda: self.root_of_run() is not None, "the board root")
        messages = os.path.join(self.root_of_run(), "var", "log", "messages")
        def logged(text):
            if not os.path.exists(messages):
                return False
            with open(messages) as f:
                return text in f.read()

        self.wait_for(lambda: logged("zel started on board type 3"), "the start trace in var/log/messages")
        self.assertIn(BANNER, self.output())
        os.killpg(proc.pid, signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0, self.output())
        with open(messages) as f:
            text = f.read()
            self.assertIn("Application stopping (signal 15)", text)
            self.assertIn("Application stopped", text)
        # Arguments after -- reach zel.
        proc = self.start("--port", str(port), "--", "--help")
        self.assertEqual(proc.wait(timeout=60), 0, self.output())
        self.assertIn("usage: zel", self.output())
        proc = self.start("--port", str(port), "--", "--no-such-option")
        self.assertEqual(proc.wait(timeout=60), 2, self.output())
        self.assertIn("unknown argument '--no-such-option'", self.output())

    def test_repeated_stops_while_the_station_ends_at_once_never_hang(self):
        # The run's process group gets SIGTERM: the station and both scripts
        # see it at the same moment, the race that once left a wait for an
        # already ended station blocked. Several runs side by side add load.
        fake = os.path.join(self.tmp, "quick-zel")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\ntrap "exit 0" TERM\necho up > "$ZEL_ROOT/up"\n'
                    'while :; do sleep 0.05; done\n')
        os.chmod(fake, 0o755)
        for round_ in range(3):
            runs = []
            for _ in range(4):
                self.start("--port", str(free_port()), zel=fake)
                runs.append((self.procs[-1], self.out_path))
            for proc, out_path in runs:
                self.out_path = out_path
                self.wait_for(lambda: self.root_of_run() is not None
                              and os.path.exists(os.path.join(self.root_of_run(), "up")), "the station")
                os.killpg(proc.pid, signal.SIGTERM)
            for proc, out_path in runs:
                self.out_path = out_path
                try:
                    status = proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail("round %d: the stop hung; run.sh said:\n%s" % (round_, self.output()))
                self.assertEqual(status, 0, self.output())

    def test_inside_a_run_the_pc_is_read_only_and_the_board_root_writable(self):
        outside = os.path.join(self.tmp, "outside-0600")
        with open(outside, "w") as f:
            f.write("kept\n")
        os.chmod(outside, 0o600)
        probe = os.path.join(self.tmp, "probe")
        with open(probe, "w") as f:
            f.write("""#!/usr/bin/env python3
import errno, os, sys
def refused(path):
    try:
        with open(path, "a") as f:
            f.write("changed\\n")
    except OSError as e:
        return e.errno == errno.EROFS
    return False
root = os.environ["ZEL_ROOT"]
checks = {
    "etc-read-only": not os.access("/etc", os.W_OK),
    "outside-file-refused": refused(%r),
    "proc-sys-read-only": not os.access("/proc/sys/kernel", os.W_OK),
    "root-writable": not refused(os.path.join(root, "tmp", "probe")),
    "dev-null-writable": not refused("/dev/null"),
}
print("PROBE " + " ".join("%%s=%%s" %% kv for kv in sorted(checks.items())), flush=True)
sys.exit(0 if all(checks.values()) else 1)
""" % outside)
        os.chmod(probe, 0o755)
        proc = self.start("--port", str(free_port()), zel=probe)
        status = proc.wait(timeout=60)
        self.assertIn("PROBE ", self.output())
        self.assertEqual(status, 0, self.output())
        with open(outside) as f:
            self.assertEqual(f.read(), "kept\n")

    def test_kill_9_of_run_sh_leaves_nothing_behind(self):
        port = free_port()
        proc = self.start("--port", str(port))
        self.wait_for(lambda: self.root_of_run() is not None and port_listening(port), "the bridge")
        root = self.root_of_run()
        self.wait_for(lambda: os.path.exists(os.path.join(root, "var", "log", "messages")), "the station")
        self.assertTrue(processes_naming(root), "the run's processes name its root")
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        self.wait_for(lambda: not processes_naming(root), "every process of the run to end", 30)
        self.wait_for(lambda: not port_listening(port), "the bridge to close", 30)
        self.wait_for(lambda: not os.path.exists(root), "the fresh root to go", 30)

    def test_a_station_that_reboots_at_once_is_restarted_with_a_delay_and_a_limit(self):
        fake = os.path.join(self.tmp, "rebooting-zel")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\necho start >> "$ZEL_ROOT/starts"\nexit 86\n')
        os.chmod(fake, 0o755)
        began = time.monotonic()
        proc = self.start("--port", str(free_port()), "--keep-root", zel=fake,
                          env={"ZEL_RESTART_DELAY": "0.5", "ZEL_RESTART_LIMIT": "2"})
        self.assertEqual(proc.wait(timeout=60), 86, self.output())
        with open(os.path.join(self.root_of_run(), "starts")) as f:
            self.assertEqual(len(f.readlines()), 3)
        self.assertGreaterEqual(time.monotonic() - began, 1.0)
        self.assertIn("not starting it again", self.output())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--run-sh", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
