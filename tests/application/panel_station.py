"""The running station for the tools/panel checks.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
as run.sh starts it, without a host) and runs until stop(); the panel
scripts drive it through the root's input device and read its display and
LED files.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from whole_station_test import (HOST_HTTP_PORT, SCENARIO, read, skip_unless_a_station_runs_here,  # noqa: E402
                                start_station, stop_station, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
# The command line of the check (see main).
ARGS = None


class PanelStation:
    def __init__(self, args, prefix, prepare=None, station=None, env=None, stderr=None):
        """prepare(root) changes the fresh root before the start and may return
        more environment; station runs in zel's place under ns-init (with env
        added to the environment). stderr: a file for ns-init's lines (default:
        dropped)."""
        skip_unless_a_station_runs_here(args.zel)
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.tmp, "root")
        self.out = os.path.join(self.tmp, "out")
        os.makedirs(self.out)
        subprocess.run([args.mkroot, self.root], check=True, stdout=subprocess.DEVNULL)
        # The Ethernet network's DHCP server: the station connects to its
        # host once eth0 has an address.
        full_env = dict(os.environ, SIM_ETH0_LEASE="10.20.0.2/24")
        full_env.update(env or {})
        if prepare:
            full_env.update(prepare(self.root) or {})
        # Without a file of the caller's, the station's stderr (a sanitizer's
        # or a fatal assertion's report) is kept beside the root and shown
        # when the station does not end cleanly.
        self.stderr_path = None
        if stderr is None:
            self.stderr_path = os.path.join(self.tmp, "station.stderr")
            stderr = open(self.stderr_path, "wb")
        self.proc = start_station(args.ns_init, self.root, station or args.zel, full_env, stderr=stderr)
        if self.stderr_path:
            stderr.close()
        self.messages = os.path.join(self.root, "var", "log", "messages")
        # The keyset views are drawn once the UI controller runs, and a key
        # reaches the station once its input thread reads the device (which
        # may come later under load); each script then waits (bounded) for
        # the screen or LED it starts from.
        self.started = wait_for(lambda: "CAppBeltpackController" in read(self.messages)
                                and os.path.exists(os.path.join(self.root, "run", "oled0.state"))
                                and input_is_read(self.root), 60)

    @classmethod
    def logged_in(cls, args, prefix, prepare):
        """A station logged into tools/hostsim (run beside it by the
        tools/sim/station-with-hostsim script); prepare(root) writes hostsim's scenario
        and roles and returns HOSTSIM_ARGS. Skips without hostsim."""
        if not args.hostsim or not os.path.exists(args.hostsim):
            raise unittest.SkipTest("tools/hostsim is not built")
        return cls(args, prefix, prepare=prepare, station=args.station,
                   env={"HOSTSIM": args.hostsim, "ZEL_REAL": args.zel,
                        "ZEL_SIM_HOST_HTTP_PORT": str(HOST_HTTP_PORT)})

    def run_script(self, script, timeout=120):
        """Runs a script of tests/application/panel (its goldens beside it)."""
        return subprocess.run(
            [self.args.panel, "--root", self.root, "--script", os.path.join(HERE, "panel", script),
             "--out", self.out], capture_output=True, text=True, timeout=timeout)

    def assert_script(self, test, run):
        """Fails test unless the station started and run (what run_script
        returned) held every step."""
        test.assertTrue(self.started, "the station never drew its panel")
        test.assertIsNotNone(run, "the script never ran")
        test.assertEqual(run.returncode, 0, "panel script failed (screens in %s):\n%s%s"
                         % (self.out, run.stdout, run.stderr))

    def stop(self):
        status = stop_station(self.proc)
        if status != 0:
            sys.stderr.write("the station ended with status %d\n" % status)
            if self.stderr_path:
                sys.stderr.write("its stderr (last 60 lines):\n%s\n" % tail(read(self.stderr_path), 60))
            sys.stderr.write("its log (last 60 lines):\n%s\n" % tail(read(self.messages), 60))
        return status

    def remove(self):
        if os.environ.get("ZEL_KEEP_ROOT"):
            sys.stderr.write("root kept at %s\n" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


def tail(text, lines):
    return "\n".join(text.splitlines()[-lines:])


def input_is_read(root):
    """Whether the station has its input device (a FIFO here) open: a
    writer's non-blocking open fails while nobody reads it. Opening and
    closing a writer changes nothing for the reader, which holds a writer of
    its own."""
    try:
        fd = os.open(os.path.join(root, "dev", "input", "event0"), os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return False
    os.close(fd)
    return True


def host_prepare(roles=None, settings=(), general=(), hostsim_args=""):
    """A prepare(root) for PanelStation.logged_in: hostsim's scenario
    (whole_station_test.SCENARIO) and role folder in the root, with
    roles(root) giving the role documents by id; the lines of settings and
    general added to zel.ini's [Settings] and [General] sections; returns the
    HOSTSIM_ARGS that serve them, hostsim_args appended."""
    def prepare(root):
        scenario = os.path.join(root, "etc", "hostsim.scenario")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        folder = os.path.join(root, "etc", "hostsim-roles")
        os.makedirs(folder)
        for role_id, role in (roles(root) if roles else {}).items():
            with open(os.path.join(folder, "%d.json" % role_id), "w") as f:
                json.dump(role, f)
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        with open(ini) as f:
            text = f.read()
        for section, lines in (("[Settings]\n", settings), ("[General]\n", general)):
            if lines:
                text = text.replace(section, section + "".join(line + "\n" for line in lines), 1)
        with open(ini, "w") as f:
            f.write(text)
        return {"HOSTSIM_ARGS": ("--scenario %s --http 127.0.0.1:%d --roles %s %s"
                                 % (scenario, HOST_HTTP_PORT, folder, hostsim_args)).strip()}
    return prepare


def main():
    """Runs the calling check's tests with the tools named on its command line."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--mkroot", required=True)
    parser.add_argument("--ns-init", required=True)
    parser.add_argument("--hostsim", help="tools/hostsim, for the checks of a logged-in station")
    parser.add_argument("--station", help="the tools/sim/station-with-hostsim script")
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
