#!/usr/bin/env python3
""""Rotate Display" on the front panel of a station logged into tools/hostsim.

The station's role gives only keyset 1 (the right one) a conference. Once
it listens there, tools/panel runs panel/rotate_talk.panel: Display
Settings / Rotate Display / "Enabled" writes the flipped orientation (0x11)
to the simulated OLED, and the keys swap with the picture: a talk A record
(code 8) now reaches keyset 1's talk key, which talks on its conference and
lights led_talk_a.
"""
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import HOST_HTTP_PORT, ROLE_ID, read, wait_for  # noqa: E402

CONFERENCE = 5
SCENARIO = "conference %d 255 Alpha\nconference 6 255 Bravo\n" % CONFERENCE


def right_keyset_role(default_roles):
    """The first default role with only keyset 1 on a conference."""
    with open(default_roles) as f:
        settings = json.load(f)["roles"][0]["settings"]
    settings["keysets"][1]["connections"] = [{"type": "partyline", "id": CONFERENCE}]
    return {"label": "Right", "description": "right keyset only", "type": "TB-220", "settings": settings}


class PanelRotateDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = panel_station.ARGS
        if not args.hostsim or not os.path.exists(args.hostsim):
            raise unittest.SkipTest("tools/hostsim is not built")
        cls.station = PanelStation(
            args, "zel-panel-rotate-", prepare=cls.prepare, station=args.station,
            env={"HOSTSIM": args.hostsim, "ZEL_REAL": args.zel, "ZEL_SIM_HOST_HTTP_PORT": str(HOST_HTTP_PORT)})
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
        scenario = os.path.join(root, "etc", "hostsim.scenario")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        roles = os.path.join(root, "etc", "hostsim-roles")
        os.makedirs(roles)
        with open(os.path.join(roles, "%d.json" % ROLE_ID), "w") as f:
            json.dump(right_keyset_role(os.path.join(root, "etc", "default_roles.json")), f)
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        text = read(ini)
        with open(ini, "w") as f:
            f.write(text.replace("[General]\n", "[General]\ndefaultRoleURL=/api/1/roles/1\n"
                                 "roleURL=/api/1/roles/%d\n" % ROLE_ID, 1))
        return {"HOSTSIM_ARGS": "--scenario %s --http 127.0.0.1:%d --roles %s" % (scenario, HOST_HTTP_PORT, roles)}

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
