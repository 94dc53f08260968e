#!/usr/bin/env python3
"""Starts the zel binary of the sim build on bad and good board roots.

It must refuse (a clear message, a non-zero exit) a missing ZEL_ROOT, "/",
and a root without the marker; it must refuse a board that is not a beltpack;
on a fresh mkroot root it prints its banner and ends with 0 on SIGTERM or
SIGINT, also when it was started with SIGINT ignored (as a shell's background
job is). Started as run.sh starts it, in its own namespaces, it leaves the
PC's host name alone, bridges its REST port to the root's UNIX socket and
stops cleanly on SIGTERM.
"""
import argparse
import os
import select
import socket
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
BANNER = "********** ZEL APPLICATION **********"
WRONG_TYPE = "ERROR: ZELProcess executing on the wrong Boardtype! ("


def env_with(root):
    env = {k: v for k, v in os.environ.items() if k != "ZEL_ROOT"}
    if root is not None:
        env["ZEL_ROOT"] = root
    return env


class ZelStart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zel-start-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def mkroot(self, *extra):
        root = os.path.join(self.tmp, "root")
        subprocess.run([ARGS.mkroot, root, *extra], check=True, stdout=subprocess.DEVNULL)
        return root

    def run_zel(self, root):
        return subprocess.run([ARGS.zel], env=env_with(root), capture_output=True, text=True, timeout=60)

    def test_refuses_roots_that_are_not_board_roots(self):
        unmarked = self.mkroot()
        os.unlink(os.path.join(unmarked, ".zel-sim-root"))
        cases = [
            (None, "ZEL_ROOT is not set"),
            ("/", "ZEL_ROOT"),
            (unmarked, ".zel-sim-root"),
        ]
        for root, message in cases:
            with self.subTest(root=root):
                result = self.run_zel(root)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("refusing to start", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn(BANNER, result.stderr)

    def test_refuses_a_board_that_is_not_a_beltpack(self):
        for board_type, number in (("masterstation", 2), ("nosuchboard", 0)):
            with self.subTest(board_type=board_type):
                shutil.rmtree(os.path.join(self.tmp, "root"), ignore_errors=True)
                result = self.run_zel(self.mkroot("--board-type", board_type))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(BANNER, result.stderr)
                self.assertIn(WRONG_TYPE + str(number) + ")", result.stderr)

    def test_runs_on_a_fresh_root_until_signalled(self):
        root = self.mkroot()
        for sig, ignore_sigint in ((signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGINT, True)):
            with self.subTest(signal=sig.name, started_with_sigint_ignored=ignore_sigint):
                preexec = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore_sigint else None
                proc = subprocess.Popen([ARGS.zel], env=env_with(root), stderr=subprocess.PIPE,
                                        preexec_fn=preexec)
                try:
                    seen = self.read_until(proc, BANNER.encode())
                    self.assertIn(BANNER.encode(), seen)
                    self.assertIsNone(proc.poll(), "zel ended on its own: " + seen.decode(errors="replace"))
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=30), 0)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stderr.close()
        # Nothing outside the root was needed, and the root is as it was made.
        self.assertTrue(os.path.exists(os.path.join(root, ".zel-sim-root")))

    def test_runs_in_its_own_namespaces_as_run_sh_starts_it(self):
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("user and network namespaces are not available here: " + probe.stderr.decode())
        root = self.mkroot()
        pc_host_name = socket.gethostname()
        proc = subprocess.Popen(["unshare", "--user", "--map-root-user", "--net", "--uts", "--mount", "--pid", "--fork",
                                 "--mount-proc", "--kill-child=SIGTERM", ARGS.ns_init, root, ARGS.zel],
                                stderr=subprocess.PIPE)
        try:
            seen = self.read_until(proc, BANNER.encode())
            self.assertIn(BANNER.encode(), seen)
            sock_path = os.path.join(root, "run", "rest.sock")
            # The bridge carries a request to the station's REST server on
            # port 80; until that server listens the station's side closes
            # the connection at once, so ask again until an answer comes.
            answer = b""
            deadline = time.monotonic() + 30
            while not answer.startswith(b"HTTP/1.") and time.monotonic() < deadline:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                    client.settimeout(30)
                    try:
                        # The socket file appears when the bridge binds it, a
                        # moment before the bridge listens.
                        client.connect(sock_path)
                        client.sendall(b"GET /nothing HTTP/1.0\r\n\r\n")
                        answer = client.recv(100)
                    except (FileNotFoundError, ConnectionRefusedError, ConnectionResetError, BrokenPipeError):
                        pass
                if not answer.startswith(b"HTTP/1."):
                    time.sleep(0.05)
            self.assertTrue(answer.startswith(b"HTTP/1."), answer)
            self.assertEqual(socket.gethostname(), pc_host_name)
            with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                init_pid = int(f.read().split()[0])
            os.kill(init_pid, signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertFalse(os.path.exists(sock_path))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()

    @staticmethod
    def read_until(proc, text, limit_s=30):
        seen = b""
        deadline = time.monotonic() + limit_s
        fd = proc.stderr.fileno()
        while text not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            seen += chunk
        return seen


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--mkroot", required=True)
    parser.add_argument("--ns-init", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
