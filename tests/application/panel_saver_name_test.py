#!/usr/bin/env python3
"""The station name edited on the front panel, shown by the screen saver.

On the station started by panel_station.py (with short screen saver
time-outs in its settings), tools/panel runs panel/saver_mode.panel (Display
Settings / Screensaver / "Hostname"), then the name-edit walk
panel/name_edit.panel ("Bob" typed and saved under Networking / Preferences /
Hostname / "Name Edit"), then panel/saver_name.panel: the menu closed and no
key pressed, the display dims and the screen saver shows "Bob".
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import read  # noqa: E402

# Long enough that no walk dims the display between its keys.
DIM_TIME_MS = 5000
SAVER_TIMEOUT_MS = 2000
SCRIPTS = ("saver_mode.panel", "name_edit.panel", "saver_name.panel")


class PanelSaverShowsTheName(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-saver-", prepare=cls.prepare)
        cls.runs = []
        try:
            for script in SCRIPTS:
                if not cls.station.started:
                    break
                run = cls.station.run_script(script)
                cls.runs.append((script, run))
                if run.returncode != 0:
                    break
        finally:
            cls.stop_status = cls.station.stop()

    @staticmethod
    def prepare(root):
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        text = read(ini)
        with open(ini, "w") as f:
            f.write(text.replace("[Settings]\n", "[Settings]\nscreensaver_dim_time_in_ms=%d\n"
                                 "screensaver_timeout_in_ms=%d\n" % (DIM_TIME_MS, SAVER_TIMEOUT_MS), 1))

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_saver_shows_the_name_typed_on_the_panel(self):
        self.assertTrue(self.station.started, "the station never drew its panel")
        self.assertEqual([script for script, _ in self.runs], list(SCRIPTS))
        for script, run in self.runs:
            self.assertEqual(run.returncode, 0, "%s failed (screens in %s):\n%s%s"
                             % (script, self.station.out, run.stdout, run.stderr))

    def test_the_name_reaches_the_configuration_and_the_log(self):
        ini = read(os.path.join(self.station.root, "mnt", "flash", "zel.ini"))
        self.assertIn("stationName=Bob\n", ini)
        self.assertIn("CAppClient::SetStationName - new station trimmed name is 'Bob'", read(self.station.messages))


if __name__ == "__main__":
    panel_station.main()
