#!/usr/bin/env python3
"""The station name edited on the front panel of the running station.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
as run.sh starts it, without a host). tools/panel runs panel/name_edit.panel:
the menu key, encoder A and the call keys walk to Networking / Preferences /
Hostname / "Name Edit", type "Bob" and save it, each step checked against a
golden screen. The name then reaches the configuration file and the log.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import read, wait_for  # noqa: E402

class PanelNameEdit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-name-edit-")
        cls.started = cls.station.started
        cls.out = cls.station.out
        cls.messages = cls.station.messages
        try:
            cls.panel = cls.station.run_script("name_edit.panel")
            ini = os.path.join(cls.station.root, "mnt", "flash", "zel.ini")
            cls.stored = wait_for(lambda: "stationName=Bob\n" in read(ini), 10)
            cls.ini = read(ini)
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_name_is_typed_and_saved_on_the_panel(self):
        self.assertTrue(self.started, "the station never drew its panel")
        self.assertEqual(self.panel.returncode, 0,
                         "panel script failed (screens in %s):\n%s%s" % (self.out, self.panel.stdout,
                                                                         self.panel.stderr))

    def test_the_name_reaches_the_configuration_and_the_log(self):
        self.assertTrue(self.stored, self.ini)
        self.assertIn("CAppClient::SetStationName - new station trimmed name is 'Bob'", read(self.messages))


if __name__ == "__main__":
    panel_station.main()
