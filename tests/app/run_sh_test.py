#!/usr/bin/env python3
"""./run.sh as a person uses it, with the sim build's zel (ZEL_BIN).

It refuses a --bind that is not a literal loopback address, and says each
mistake of its user in one line at once, before any build; its --help names
every setting; its build configures only when the build folder is new or its
settings changed, keeps the compiler's output in a log and shows the first
error; a run shows the station's traces in <root>/var/log/messages, a normal
start with no error among them; a line of zel.ini the station cannot read
reaches the terminal; inside a run the PC is read-only, the board root
writable, and no process of the run can remount; kill -9 of run.sh leaves no
process, no listening bridge and no fresh root behind; a SIGTERM of the
run's process group never leaves a stop hanging; a station that reboots at
once is started again after a delay, a limited number of times; with
--with-host the station logs into tools/hostsim and plays its tone, and a
scenario hostsim refuses ends the run with hostsim's reason.
"""
import argparse
import os
import re
import shutil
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
        full_env = dict(os.environ, ZEL_BIN=zel or ARGS.zel, TMPDIR=self.tmp)
        full_env.pop("ZEL_ROOT", None)
        full_env.update(env or {})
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
                self.assertIn("--bind needs a value" if address == "" else "literal loopback address", result.stderr)

    def test_help_names_every_setting(self):
        result = subprocess.run([ARGS.run_sh, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for setting in ("--port", "--bind", "--keep-root", "--with-host", "--scenario", "--roles", "-- ZEL-ARGS",
                        "ZEL_ROOT=DIR", "ZEL_JOBS=N", "ZEL_BIN", "HOSTSIM"):
            self.assertIn(setting, result.stdout)

    def test_a_users_mistake_is_one_line_at_once_before_any_build(self):
        # No ZEL_BIN: had a check come after the build, the run would build
        # build-run/ for minutes instead of answering within the bound.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            busy = taken.getsockname()[1]
            not_a_root = os.path.join(self.tmp, "not-a-root")
            os.mkdir(not_a_root)
            cases = [
                (["--port"], {}, 2, "run.sh: --port needs a value"),
                (["--port", "--keep-root"], {}, 2, "run.sh: --port needs a value"),
                (["--bind"], {}, 2, "run.sh: --bind needs a value"),
                (["--port", "80x"], {}, 2, "run.sh: --port needs a number, not '80x'"),
                (["--port", "99999999999999999999"], {}, 2, "run.sh: --port must be 1 to 65535"),
                (["--frobnicate"], {}, 2, "run.sh: unknown option --frobnicate"),
                (["--port", str(busy)], {}, 1, "run.sh: 127.0.0.1:%d is already in use" % busy),
                (["--with-host", "--scenario", os.path.join(self.tmp, "missing.txt")], {}, 2,
                 "run.sh: the scenario %s is not a readable file" % os.path.join(self.tmp, "missing.txt")),
                (["--with-host", "--roles", os.path.join(self.tmp, "none")], {}, 2, "run.sh: the roles folder"),
                ([], {"ZEL_ROOT": not_a_root}, 1, "is not a board root"),
            ]
            for args, env, status, line in cases:
                with self.subTest(args=args, env=env):
                    full_env = dict(os.environ, **env)
                    full_env.pop("ZEL_BIN", None)
                    began = time.monotonic()
                    result = subprocess.run([ARGS.run_sh, *args], capture_output=True, text=True, env=full_env,
                                            timeout=30)
                    self.assertLess(time.monotonic() - began, 10)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(line, result.stderr)

    def fake_cmake(self, build_output, build_status=0):
        """A cmake on PATH that records its calls: a configure makes
        build.ninja, a build prints build_output."""
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write("""#!/bin/sh
echo "$*" >> "%s/cmake-calls"
if [ "$1" = --build ]; then cat "%s/build-output"; exit $(cat "%s/build-status"); fi
while [ $# -gt 0 ]; do [ "$1" = -B ] && dir=$2; shift; done
echo "-- a configure banner"; : > "$dir/build.ninja"
""" % (self.tmp, self.tmp, self.tmp))
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        with open(os.path.join(self.tmp, "build-output"), "w") as f:
            f.write(build_output)
        with open(os.path.join(self.tmp, "build-status"), "w") as f:
            f.write(str(build_status))
        return dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

    def build_run(self, env):
        build = os.path.join(self.tmp, "build")
        result = subprocess.run([os.path.join(os.path.dirname(ARGS.run_sh), "tools", "sim", "build-run"), build,
                                 "zel"], capture_output=True, text=True, env=env, timeout=60,
                                cwd=os.path.dirname(ARGS.run_sh))
        with open(os.path.join(self.tmp, "cmake-calls")) as f:
            calls = f.read().splitlines()
        os.remove(os.path.join(self.tmp, "cmake-calls"))
        return result, [c for c in calls if not c.startswith("--build")], build

    def test_the_build_configures_once_and_keeps_the_compilers_output_in_a_log(self):
        env = self.fake_cmake("[1/2] Building a.o\nwarning: a compiler warning\n[2/2] Linking zel\n")
        result, configures, build = self.build_run(env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(configures), 1)
        self.assertNotIn("a compiler warning", result.stdout + result.stderr)
        self.assertNotIn("configure banner", result.stdout + result.stderr)
        self.assertIn("== build: 50% (1 of 2 steps left)", result.stdout)
        with open(os.path.join(build, "build.log")) as f:
            self.assertIn("warning: a compiler warning", f.read())
        # A second start: no configure, as nothing changed.
        with open(os.path.join(self.tmp, "build-output"), "w") as f:
            f.write("ninja: no work to do.\n")
        result, configures, _ = self.build_run(env)
        self.assertEqual((result.returncode, configures), (0, []), result.stderr)
        self.assertIn("== build: up to date", result.stdout)
        # Other settings in the folder (another tree's configure): again.
        with open(os.path.join(build, ".run-settings"), "w") as f:
            f.write("-DZEL_PLATFORM=board\n")
        _, configures, _ = self.build_run(env)
        self.assertEqual(len(configures), 1)
        # A failed build names its first error and the log.
        with open(os.path.join(self.tmp, "build-output"), "w") as f:
            f.write("[1/3] Building a.o\nwarning: noise\nFAILED: src/b.o\nb.cpp:3:1: error: first\n"
                    "b.cpp:4:1: error: second\n")
        with open(os.path.join(self.tmp, "build-status"), "w") as f:
            f.write("1")
        result, configures, _ = self.build_run(env)
        self.assertEqual((result.returncode, configures), (1, []))
        self.assertIn("FAILED: src/b.o", result.stderr)
        self.assertIn("b.cpp:3:1: error: first", result.stderr)
        self.assertIn(os.path.join(build, "build.log"), result.stderr)
        self.assertNotIn("noise", result.stderr)

    def test_unchanged_sources_keep_their_joined_source_checks(self):
        # A configure that makes the same groups leaves their file as it was,
        # so the build's checks that depend on it do not run again.
        script = os.path.join(os.path.dirname(ARGS.run_sh), "cmake", "unity_check.py")
        sources = []
        for name in ("a", "b"):
            sources.append(os.path.join(self.tmp, name + ".cpp"))
            with open(sources[-1], "w") as f:
                f.write("int %s() { return 1; }\n" % name)
        groups = os.path.join(self.tmp, "groups")
        def configure():
            subprocess.run([sys.executable, script, "--groups-out", groups, *sources], check=True)
            return os.stat(groups).st_mtime_ns
        configure()
        # An old time stamp shows whether the next configure rewrites the file.
        os.utime(groups, ns=(1_000_000_000, 1_000_000_000))
        first = os.stat(groups).st_mtime_ns
        self.assertEqual(configure(), first)
        with open(sources[1], "a") as f:
            f.write("static int shared;\n")
        with open(sources[0], "a") as f:
            f.write("static int shared;\n")
        self.assertNotEqual(configure(), first)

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
        # No host in this run: the voice client calls the configured one and
        # checks its software first (SOAP), which nobody answers; the call
        # itself follows only a host that answers (the --with-host test).
        self.wait_for(lambda: logged("is connecting to media server IP 127.0.0.1:4569"), "the voice client's call")
        self.wait_for(lambda: logged("CUpdateClientBP::Verify()"), "the check of the host's software")
        self.assertIn(BANNER, self.output())
        with open(messages) as f:
            text = f.read()
        # A normal start: nothing a reader would take for a fault.
        faults = ("not made", "Failed to create menu", "invalid media server ip", "Could not read config file",
                  "received a different connection id")
        self.assertEqual([line for line in text.splitlines() if any(f in line for f in faults)], [])
        # The terminal shows the start's errors and warnings: there are none
        # but the host check's saying that no host answers.
        self.assertEqual([line for line in self.output().splitlines()
                          if "zel: " in line and "COxapiC::AuthenticateChannel()" not in line], [])
        # One line a missing service, however many services are still to come.
        waits = re.findall(r"RegisterBeltpackPages - .* wait.*", text)
        self.assertTrue(waits)
        self.assertEqual(len(waits), len(set(waits)), "one line a missing service")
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

    def test_no_process_of_a_run_can_remount_the_pc_writable(self):
        folder = os.path.join(self.tmp, "pc-folder")
        os.mkdir(folder)
        probe = os.path.join(self.tmp, "remount-probe")
        with open(probe, "w") as f:
            f.write("""#!/bin/sh
try() { if "$@" >/dev/null 2>&1; then echo "PROBE $1 succeeded"; else echo "PROBE $1 refused"; fi; }
try mount -o remount,bind,rw /
try mount -o remount,bind,rw "$(stat -c %%m %s)"
try umount -l /dev
try unshare --user --map-root-user --mount sh -c 'mount -o remount,bind,rw / && mount -o remount,bind,rw /dev'
try touch %s/written
try touch "$ZEL_ROOT/tmp/written"
grep CapBnd /proc/self/status
""" % (folder, folder))
        os.chmod(probe, 0o755)
        proc = self.start("--port", str(free_port()), "--keep-root", zel=probe)
        self.assertEqual(proc.wait(timeout=60), 0, self.output())
        out = self.output()
        for refused in ("mount", "umount", "unshare"):
            self.assertNotIn("PROBE %s succeeded" % refused, out)
        self.assertEqual(out.count("PROBE mount refused"), 2, out)
        self.assertFalse(os.path.exists(os.path.join(folder, "written")), out)
        self.assertEqual(out.count("PROBE touch"), 2, out)
        self.assertIn("PROBE touch refused", out)
        self.assertIn("PROBE touch succeeded", out, "the board root stays writable")
        bounding = int(re.search(r"CapBnd:\s*([0-9a-f]+)", out).group(1), 16)
        self.assertFalse(bounding & (1 << 21), "CAP_SYS_ADMIN in the bounding set")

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
            self.assertEqual(len(f.readlines()), 2, "the limit counts the ends in a row")
        self.assertGreaterEqual(time.monotonic() - began, 1.0)
        self.assertIn("not starting it again", self.output())

    def test_a_line_of_zel_ini_the_station_cannot_read_reaches_the_terminal(self):
        root = os.path.join(self.tmp, "root")
        subprocess.run([os.path.join(os.path.dirname(ARGS.run_sh), "tools", "sim", "mkroot"), root], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(root, "mnt", "flash", "zel.ini"), "a") as f:
            f.write("[Settings]\nthis line is not ini\n")
        proc = self.start("--port", str(free_port()), env={"ZEL_ROOT": root})
        self.wait_for(lambda: "this line is not ini" in self.output(), "the station's warning on the terminal")
        self.assertRegex(self.output(), r"zel: .*/mnt/flash/zel.ini line \d+: 'this line is not ini' is neither")
        os.killpg(proc.pid, signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0, self.output())

    def test_with_host_the_station_logs_in_and_plays_the_hosts_tone(self):
        if not ARGS.hostsim:
            self.skipTest("hostsim is not built here")
        if shutil.which("sox") is None:
            self.skipTest("sox is not installed")
        proc = self.start("--port", str(free_port()), "--with-host", env={"HOSTSIM": ARGS.hostsim})
        self.wait_for(lambda: "sox " in self.output(), "the tone's command")
        root = self.root_of_run()
        messages = os.path.join(root, "var", "log", "messages")
        def read(path):
            try:
                with open(path, errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        self.wait_for(lambda: "Manager::LoginParticipant()" in read(messages), "the login")
        # The host answered its check, the voice client's call followed, and
        # the terminal shows no error or warning of the start.
        self.assertIn("MakeCall", read(messages))
        self.assertNotIn("zel: ", self.output())
        self.assertIn("panel --root " + root, self.output())
        playback = os.path.join(root, "run", "pcm-playback.raw")
        # Three seconds of tone after the jitter buffer's fill (24 kHz, 16 bit).
        self.wait_for(lambda: os.path.exists(playback) and os.path.getsize(playback) > 6 * 48000, "the tone", 60)
        command = [l for l in self.output().splitlines() if l.strip().startswith("sox ")][0]
        result = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=60)
        frequency = float(result.stdout.split()[-1])
        self.assertAlmostEqual(frequency, 1000, delta=60, msg=result.stdout)
        os.killpg(proc.pid, signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0, self.output())

    def test_with_host_a_scenario_hostsim_refuses_ends_the_run_with_its_reason(self):
        if not ARGS.hostsim:
            self.skipTest("hostsim is not built here")
        scenario = os.path.join(self.tmp, "bad.scenario")
        with open(scenario, "w") as f:
            f.write("conference 5 255 Alpha\nnot a directive\n")
        proc = self.start("--port", str(free_port()), "--with-host", "--scenario", scenario,
                          env={"HOSTSIM": ARGS.hostsim})
        self.assertEqual(proc.wait(timeout=60), 2, self.output())
        self.assertIn(scenario + ": line 2:", self.output())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--run-sh", required=True)
    parser.add_argument("--hostsim")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
