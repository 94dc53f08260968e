#!/usr/bin/env python3
"""The station name edited on the front panel of the running station.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
as run.sh starts it, without a host). tools/panel runs panel/name_edit.panel:
the menu key, encoder A and the call keys walk to Networking / Preferences /
Hostname / "Name Edit", type "Bob" and save it, each step checked against a
golden screen. The name then reaches the configuration file and the log.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_station_test import elf_machine, native_machine, read, wait_for  # noqa: E402

ARGS = None


class PanelNameEdit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if native_machine() is None or elf_machine(ARGS.zel) != native_machine():
            raise unittest.SkipTest("zel is not built for this machine (the run needs the PC's namespace tools)")
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("user and network namespaces are not available: " + probe.stderr.decode())
        if shutil.which("ip") is None:
            raise unittest.SkipTest("ip is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="zel-panel-name-edit-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.out = os.path.join(cls.tmp, "out")
        os.makedirs(cls.out)
        subprocess.run([ARGS.mkroot, cls.root], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ)
        env.pop("ZEL_ROOT", None)
        cls.proc = subprocess.Popen(
            ["unshare", "--user", "--map-root-user", "--net", "--uts", "--mount", "--pid", "--fork", "--mount-proc",
             "--kill-child=SIGTERM", ARGS.ns_init, cls.root, ARGS.zel],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.messages = os.path.join(cls.root, "var", "log", "messages")
        # The keyset views are drawn once the UI controller runs.
        cls.started = wait_for(lambda: "CAppBeltpackController" in read(cls.messages)
                               and os.path.exists(os.path.join(cls.root, "run", "oled0.state")), 60)
        time.sleep(2)
        cls.panel = subprocess.run(
            [ARGS.panel, "--root", cls.root, "--script", os.path.join(HERE, "panel", "name_edit.panel"),
             "--out", cls.out], capture_output=True, text=True, timeout=120)
        ini = os.path.join(cls.root, "mnt", "flash", "zel.ini")
        cls.stored = wait_for(lambda: "stationName=Bob\n" in read(ini), 10)
        cls.ini = read(ini)
        cls.stop_status = cls.stop()

    @classmethod
    def stop(cls):
        # SIGTERM to ns-init (the namespace's first process) stops the station.
        try:
            with open("/proc/%d/task/%d/children" % (cls.proc.pid, cls.proc.pid)) as f:
                init_pid = int(f.read().split()[0])
            os.kill(init_pid, signal.SIGTERM)
            return cls.proc.wait(timeout=60)
        finally:
            if cls.proc.poll() is None:
                cls.proc.kill()
                cls.proc.wait()

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("ZEL_KEEP_ROOT"):
            sys.stderr.write("root kept at %s\n" % cls.tmp)
        else:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_name_is_typed_and_saved_on_the_panel(self):
        self.assertTrue(self.started, "the station never drew its panel")
        self.assertEqual(self.panel.returncode, 0,
                         "panel script failed (screens in %s):\n%s%s" % (self.out, self.panel.stdout,
                                                                         self.panel.stderr))

    def test_the_name_reaches_the_configuration_and_the_log(self):
        self.assertTrue(self.stored, self.ini)
        self.assertIn("CAppClient::SetStationName - new station trimmed name is 'Bob'", read(self.messages))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--mkroot", required=True)
    parser.add_argument("--ns-init", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
