#!/usr/bin/env python3
"""The front-panel factory test of the running station, from its menu.

A station logged into tools/hostsim (which asks every HTTP request for the
station's host credential) runs panel/front_panel_test.panel: the hidden
menu, "Functional Tests", "Front Panel Tests", "Start", and an answer to
every question on the panel. Afterwards the report is in /mnt/tests/ with
every answer, the report counter has moved on, the report was posted to the
main station's /_api/diagnostics and moved with mv.
"""
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation, host_prepare  # noqa: E402
from whole_station_test import read, wait_for  # noqa: E402

# "factory:test", the credential the station and the host share here.
CREDENTIAL = "ZmFjdG9yeTp0ZXN0"
REPORT = "TB-330_SIM00001_test_report_00000001_front_panel.txt"


class PanelFrontPanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation.logged_in(
            panel_station.ARGS, "zel-panel-diag-",
            host_prepare(settings=["host_credential=" + CREDENTIAL], hostsim_args="--http-credential " + CREDENTIAL))
        root = cls.station.root
        cls.hostsim_out = os.path.join(root, "var", "log", "hostsim.out")
        cls.stored = os.path.join(root, "mnt", "tests", REPORT)
        try:
            cls.run_ = cls.station.run_script("front_panel_test.panel", timeout=240) if cls.station.started else None
            # The page deletes the test 2 s after its last step: the report is
            # posted, then moved.
            cls.moved = cls.run_ is not None and wait_for(lambda: os.path.exists(cls.stored), 30)
            cls.posted = wait_for(lambda: "http POST /_api/diagnostics" in read(cls.hostsim_out), 10)
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_panel_answers_every_question(self):
        self.station.assert_script(self, self.run_)

    def test_the_report_holds_the_answers_and_is_stored(self):
        self.assertTrue(self.moved, "no report in /mnt/tests")
        report = read(self.stored)
        results = re.findall(r"^RESULT: (\w+)$", report, re.M)
        self.assertEqual(results, ["PASS"] * 8 + ["FAIL"] * 2 + ["PASS"] * 6, report)
        self.assertIn("***** 'TB-330' TEST REPORT #1 STARTED (test section 'front_panel') *****", report)
        self.assertTrue(report.endswith("****** TEST REPORT GENERATION ENDED ******\n" + "*" * 82 + "\n\n"))
        self.assertEqual(read(os.path.join(self.station.root, "mnt", "flash", "currentReportNumber")), "2\n")
        self.assertFalse(os.path.exists(os.path.join(self.station.root, "var", "tmp", REPORT)))
        commands = read(os.path.join(self.station.root, "var", "log", "commands.log"))
        self.assertIn("mv /var/tmp/%s /mnt/tests/\n" % REPORT, commands)

    def test_the_report_is_posted_to_the_main_station(self):
        self.assertTrue(self.posted, "hostsim saw no report")
        line = next(l for l in read(self.hostsim_out).splitlines() if "http POST /_api/diagnostics" in l)
        # Recorded only with the credential: an unauthorised POST is a 401.
        self.assertTrue(line.startswith("http POST /_api/diagnostics 200 "), line)
        body = json.loads(line.split(" 200 ", 1)[1])
        self.assertEqual(body["name"], "/var/tmp/" + REPORT)
        self.assertTrue(body["contents"].startswith("*" * 82 + "\n***** 'TB-330' TEST REPORT #1"))
        self.assertIn("RESULT: FAIL\n", body["contents"])

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


if __name__ == "__main__":
    panel_station.main()
