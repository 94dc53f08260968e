#!/usr/bin/env python3
""""Rotate Display" on the front panel of a station logged into tools/hostsim.

The station's role gives only keyset 1 (the right one) a conference. Once
it listens there, tools/panel runs panel/rotate_talk.panel: Display
Settings / Rotate Display / "Enabled" writes the flipped orientation (0x11)
to the simulated OLED, and the keys swap with the picture: a talk A record
(code 8) now reaches keyset 1's talk key, which talks on its conference and
lights led_talk_a.
"""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_menu_test  # noqa: E402
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import read, wait_for  # noqa: E402

CONFERENCE = 5
# No role command: the role (and its display rotation) is applied once, at
# login, before the panel turns the display.
SCENARIO = "conference %d 255 Alpha\nconference 6 255 Bravo\n" % CONFERENCE


class PanelRotateDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation.logged_in(panel_station.ARGS, "zel-panel-rotate-", cls.prepare)
        cls.hostsim_out = os.path.join(cls.station.root, "var", "log", "hostsim.out")
        cls.state = os.path.join(cls.station.root, "run", "oled0.state")
        try:
            # Keyset 1 listens on its conference: the role is applied.
            cls.joined = wait_for(lambda: re.search(r"rx 9500 \S+ %d, 1" % CONFERENCE, read(cls.hostsim_out)), 60)
            cls.flipped_before = "orientation=flipped" in read(cls.state)
            cls.walk = cls.station.run_script("rotate_talk.panel") if cls.joined else None
            # The talk request and the listen request after it.
            cls.talked = wait_for(lambda: re.search(r"rx 9500 \S+ %d, 2(.|\n)*rx 9500 \S+ %d, 1" % (
                CONFERENCE, CONFERENCE), read(cls.hostsim_out)), 10)
        finally:
            cls.stop_status = cls.station.stop()

    @staticmethod
    def prepare(root):
        """The talk key check's host, with this check's scenario and a role
        that gives only keyset 1 a conference."""
        env = panel_menu_test.PanelTalkKey.prepare(root)
        with open(os.path.join(root, "etc", "hostsim.scenario"), "w") as f:
            f.write(SCENARIO)

        def keyset_1_only(role):
            keysets = role["settings"]["keysets"]
            keysets[0].update(connections=[], stackedKeyEnabled=False, stackedKeyLabel="")
            keysets[1]["connections"] = [{"type": "partyline", "id": CONFERENCE}]

        panel_menu_test.PanelTalkKey.edit_role(root, keyset_1_only)
        return env

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_display_turns_and_talk_a_talks_on_keyset_1(self):
        self.assertTrue(self.joined, "keyset 1 never joined its conference:\n" + read(self.hostsim_out)[-2000:])
        self.assertFalse(self.flipped_before)
        self.assertEqual(self.walk.returncode, 0, "panel script failed (screens in %s):\n%s%s"
                         % (self.station.out, self.walk.stdout, self.walk.stderr))
        # The orientation command 0x11, as the simulated OLED mirrors it.
        self.assertIn("orientation=flipped\n", read(self.state))
        self.assertTrue(self.talked, read(self.hostsim_out)[-2000:])


if __name__ == "__main__":
    panel_station.main()
