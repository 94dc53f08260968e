#!/usr/bin/env python3
"""The menus of the running station on its front panel.

tools/panel runs panel/menu_walk.panel on the station started by
panel_station.py: the main screen after start, the menu key, encoder B
scrolling, the call keys going deeper, applying a leaf and going back, and
the menu closing on its own after 20 s without a key, and the hidden menu
behind the menu key held for 5 s, each checked against a golden screen.
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from panel_station import PanelStation  # noqa: E402

ARGS = None


class PanelMenus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(ARGS, "zel-panel-menu-")
        try:
            cls.walk = cls.station.run_script("menu_walk.panel") if cls.station.started else None
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def assertScript(self, run):
        self.assertTrue(self.station.started, "the station never drew its panel")
        self.assertEqual(run.returncode, 0, "panel script failed (screens in %s):\n%s%s"
                         % (self.station.out, run.stdout, run.stderr))

    def test_the_menu_is_walked_with_the_keys_and_closes_on_its_own(self):
        self.assertScript(self.walk)

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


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
