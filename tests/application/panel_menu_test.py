#!/usr/bin/env python3
"""The menus of the running station on its front panel.

tools/panel runs panel/menu_walk.panel on the station started by
panel_station.py: the main screen after start, the menu key, encoder B
scrolling, the call keys going deeper, applying a leaf and going back, and
the menu closing on its own after 20 s without a key, and the hidden menu
behind the menu key held for 5 s, each checked against a golden screen.
A second station, logged into tools/hostsim with a role whose first keyset
has conferences, runs panel/talk_a.panel: talk A held lights its LED.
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
from whole_station_test import HOST_HTTP_PORT, ROLE_ID, SCENARIO, read, stacked_role, wait_for  # noqa: E402

class PanelMenus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-menu-")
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


class PanelTalkKey(unittest.TestCase):
    """Talk A held on the panel of a station logged into tools/hostsim, with
    a role whose first keyset talks to the host's conferences."""

    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation.logged_in(panel_station.ARGS, "zel-panel-talk-", cls.prepare)
        try:
            hostsim_out = os.path.join(cls.station.root, "var", "log", "hostsim.out")
            # The role's keyset has joined its conferences.
            cls.joined = wait_for(lambda: re.search(r"rx 9500 \S+ 6, 1", read(hostsim_out)), 60)
            cls.talk = cls.station.run_script("talk_a.panel") if cls.joined else None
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
            json.dump(stacked_role(os.path.join(root, "etc", "default_roles.json")), f)
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("[General]\n", "[General]\ndefaultRoleURL=/api/1/roles/1\n"
                                 "roleURL=/api/1/roles/%d\n" % ROLE_ID, 1))
        return {"HOSTSIM_ARGS": "--scenario %s --http 127.0.0.1:%d --roles %s" % (scenario, HOST_HTTP_PORT, roles)}

    @staticmethod
    def edit_role(root, change):
        """Changes the role hostsim serves (change(role) edits it in place)."""
        path = os.path.join(root, "etc", "hostsim-roles", "%d.json" % ROLE_ID)
        with open(path) as f:
            role = json.load(f)
        change(role)
        with open(path, "w") as f:
            json.dump(role, f)

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_talk_a_held_lights_its_led(self):
        self.assertTrue(self.joined, "the role's keyset never joined its conferences")
        PanelMenus.assertScript(self, self.talk)


if __name__ == "__main__":
    panel_station.main()
