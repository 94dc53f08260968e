#!/usr/bin/env python3
"""The whole station updated by its host, on the simulated board.

A fresh mkroot root gets flash banks (Bank1 holding the running version,
confirmed). tools/hostsim, in the station's namespaces, serves the SOAP
service and offers a newer image (--offer). The station checks its host as
it logs in, takes the offer, downloads the image from the host, writes and
verifies the other bank, reboots (exit 86); ns-init's boot loader picks the
bank under trial and the station runs the new version: its banner says so.
Started again on the new version it keeps it (no second download).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from whole_station_test import (StderrCollector, parse_station_args, read, skip_unless_a_station_runs_here,
                                start_station, stop_station, wait_for)

ARGS = None
RUNNING = "zel-4.5.46.0"
OFFERED = "zel-4.6.0.1"
# The host's HTTP port inside the station's namespace (the station's own
# REST server has port 80 there).
HOST_HTTP_PORT = 8080


class FirmwareUpdateStation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_a_station_runs_here(ARGS.zel)
        cls.tmp = tempfile.mkdtemp(prefix="zel-update-station-")
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run([ARGS.mkroot, cls.root], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, ARGS.banks, "init", cls.root, "--version", RUNNING], check=True,
                       stdout=subprocess.DEVNULL)
        offer = os.path.join(cls.root, "etc", "offer.ubifs.gz")
        subprocess.run([sys.executable, ARGS.banks, "image", offer, OFFERED], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, HOSTSIM=ARGS.hostsim, ZEL_REAL=ARGS.zel, ZEL_SIM_HOST_HTTP_PORT=str(HOST_HTTP_PORT),
                   HOSTSIM_ARGS="--http 127.0.0.1:%d --soap 127.0.0.1:6001 --offer %s" % (HOST_HTTP_PORT, offer))
        cls.proc = start_station(ARGS.ns_init, cls.root, ARGS.station, env, stderr=subprocess.PIPE)
        cls.stderr = StderrCollector(cls.proc)
        cls.hostsim_out = os.path.join(cls.root, "var", "log", "hostsim.out")
        try:
            cls.first_banner = wait_for(lambda: b"FIRMWARE VERSION:" + RUNNING.encode() in cls.stderr.text, 60)
            cls.downloaded = wait_for(lambda: "http GET /image.ubifs.gz 200" in read(cls.hostsim_out), 120)
            cls.rebooted = wait_for(lambda: b"rebooted (exit 86)" in cls.stderr.text, 180)
            cls.new_banner = wait_for(lambda: b"FIRMWARE VERSION:" + OFFERED.encode() in cls.stderr.text, 60)
            # The new version asks its host again and keeps what it runs.
            cls.asked_again = wait_for(
                lambda: "getAvailableSoftware" in read(cls.hostsim_out)
                and read(cls.hostsim_out).count("soap authenticatechannel") >= 2
                and ("version=" + OFFERED) in read(cls.hostsim_out), 120)
            cls.hostsim_text = read(cls.hostsim_out)
        finally:
            cls.stop_status = stop_station(cls.proc)
            cls.stderr.join(10)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def diagnose(self):
        return "\n--- stderr ---\n%s\n--- hostsim ---\n%s" % (self.stderr.text.decode(errors="replace")[-6000:],
                                                            read(self.hostsim_out)[-3000:])

    def test_the_offered_image_is_downloaded_flashed_and_run_after_the_reboot(self):
        self.assertTrue(self.first_banner, "the station did not start on its bank" + self.diagnose())
        self.assertTrue(self.downloaded, "the station did not download the offer" + self.diagnose())
        self.assertTrue(self.rebooted, "the station did not reboot after the update" + self.diagnose())
        self.assertTrue(self.new_banner, "the station does not run the new version" + self.diagnose())
        text = self.stderr.text.decode(errors="replace")
        self.assertIn("ns-init: booting Bank2 " + OFFERED, text)

    def test_the_host_hears_the_update_status_in_order_and_only_one_download(self):
        statuses = [int(line.rsplit("=", 1)[1]) for line in self.hostsim_text.splitlines()
                    if line.startswith("soap setUpdateStatus")]
        self.assertEqual([1, 2, 3, 4], sorted(set(statuses)), self.diagnose())
        self.assertEqual(statuses, sorted(statuses), self.diagnose())
        self.assertTrue(self.asked_again, "the new version did not check its host" + self.diagnose())
        self.assertEqual(1, self.hostsim_text.count("http GET /image.ubifs.gz"), self.diagnose())


def main():
    global ARGS
    ARGS, rest = parse_station_args("--banks")
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
