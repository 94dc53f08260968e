#!/usr/bin/env python3
""""Reset Now" on the front panel of the running station.

tools/panel runs panel/reset_now.panel on the station started by
panel_station.py: Administration / Reset To Default / "Reset Now" shows
"Resetting...", then the station resets its settings and reboots: the
board's command log holds the reset script and "reboot -f", and zel ends
with the simulated board's reboot code. ns-init, which would start a
rebooted station again, is told not to, so its status is the station's.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import read  # noqa: E402

SIM_REBOOT_EXIT_CODE = 86


class PanelResetNow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-reset-", env={"ZEL_RESTART_LIMIT": "-1"})
        cls.exit_status = None
        try:
            cls.reset = cls.station.run_script("reset_now.panel") if cls.station.started else None
            try:
                cls.exit_status = cls.station.proc.wait(timeout=60)
            except Exception:  # still running: stopped below, the checks fail
                pass
        finally:
            if cls.exit_status is None:
                cls.station.stop()
        cls.commands = read(os.path.join(cls.station.root, "var", "log", "commands.log"))

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_reset_now_shows_resetting(self):
        self.assertTrue(self.station.started, "the station never drew its panel")
        self.assertEqual(self.reset.returncode, 0, "panel script failed (screens in %s):\n%s%s"
                         % (self.station.out, self.reset.stdout, self.reset.stderr))

    def test_the_settings_are_reset_and_the_station_reboots(self):
        lines = self.commands.splitlines()
        self.assertIn("resetToDefault.sh", lines)
        self.assertIn("reboot -f", lines)
        self.assertLess(lines.index("resetToDefault.sh"), lines.index("reboot -f"))
        self.assertEqual(self.exit_status, SIM_REBOOT_EXIT_CODE)


if __name__ == "__main__":
    panel_station.main()
