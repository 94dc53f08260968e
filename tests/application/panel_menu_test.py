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
from panel_station import PanelStation, host_prepare  # noqa: E402
from whole_station_test import ROLE_ID, read, stacked_role, wait_for  # noqa: E402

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

    def test_the_menu_is_walked_with_the_keys_and_closes_on_its_own(self):
        self.station.assert_script(self, self.walk)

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

    # The role hostsim serves: keyset A stacked over the host's conferences.
    prepare = staticmethod(host_prepare(
        roles=lambda root: {ROLE_ID: stacked_role(os.path.join(root, "etc", "default_roles.json"))},
        general=["defaultRoleURL=/api/1/roles/1", "roleURL=/api/1/roles/%d" % ROLE_ID]))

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
        self.station.assert_script(self, self.talk)


if __name__ == "__main__":
    panel_station.main()
