#!/usr/bin/env python3
"""The front-panel mirror and the maintenance routes of the running station,
asked with curl through the REST bridge (ROOT/run/rest.sock) as a host or a
maker's tool would.

A station logged into tools/hostsim, with a role whose first keyset talks to
the host's conferences and a host credential of the test's own in zel.ini:
GET /_api/frontpanel answers what tools/panel reads from the display; talk A
pressed through POST /_api/frontpanelbuttons with the credential reaches the
host as command 9500, and the same request without it is refused (401) and
never reaches the keys; zel.ini is handed out with the credential masked.
A second station is rebooted through POST /api/1/reboot: it ends with the
simulated board's reboot code and ns-init starts it again.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
import panel_menu_test  # noqa: E402  (its test classes stay out of this check)
from whole_station_test import read, wait_for  # noqa: E402

CREDENTIAL = "cmVzdDpzZWNyZXQtb2YtcGFuZWwtcmVzdA=="  # base64 of rest:secret-of-panel-rest
TALK_KEY = 66  # the front-panel key code of a keyset's talk key


def with_credential(root):
    ini = os.path.join(root, "mnt", "flash", "zel.ini")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace("[Settings]\n", "[Settings]\nhost_credential=%s\n" % CREDENTIAL, 1))


def ask(root, method, path, body=None, credential=False):
    """(status, body) of one request through the station's REST bridge."""
    command = ["curl", "-sS", "--max-time", "20", "--unix-socket", os.path.join(root, "run", "rest.sock"),
               "-o", "-", "-w", "\n%{http_code}", "-X", method]
    if credential:
        command += ["-H", "Authorization: Basic " + CREDENTIAL]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    result = subprocess.run(command + ["http://station" + path], capture_output=True, text=True)
    text, _, status = result.stdout.rpartition("\n")
    return int(status) if status.isdigit() else 0, text


class RestFrontPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def prepare(root):
            with_credential(root)
            return panel_menu_test.PanelTalkKey.prepare(root)

        cls.station = PanelStation.logged_in(panel_station.ARGS, "zel-panel-rest-", prepare)
        cls.root = cls.station.root
        cls.hostsim_out = os.path.join(cls.root, "var", "log", "hostsim.out")
        try:
            cls.joined = wait_for(lambda: re.search(r"rx 9500 \S+ 6, 1", read(cls.hostsim_out)), 60)
            cls.screens = cls.same_screen() if cls.joined else None
            cls.menu = ask(cls.root, "GET", "/_api/frontpanelmenu")
            cls.info = ask(cls.root, "GET", "/_api/info?config=zel.ini", credential=True)
            cls.pair = ask(cls.root, "GET", "/api/1/pair")
            cls.talk = cls.press_talk() if cls.joined else None
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def same_screen(cls):
        """The panel's dump and the REST dump of one still screen: both sides
        are read until the REST answer equals the panel's dump before and
        after it (the screen may change while the views settle)."""
        result = {}

        def agree():
            before = subprocess.run([cls.station.args.panel, "--root", cls.root, "--dump"], capture_output=True,
                                    text=True).stdout
            status, rest = ask(cls.root, "GET", "/_api/frontpanel")
            after = subprocess.run([cls.station.args.panel, "--root", cls.root, "--dump"], capture_output=True,
                                   text=True).stdout
            try:
                screen = json.loads(rest).get("fifo_0") if status == 200 else None
            except ValueError:
                screen = None
            result.update(status=status, rest=rest, panel=after)
            return screen is not None and before == after and screen == after

        result["agreed"] = wait_for(agree, 20)
        return result

    @classmethod
    def press_talk(cls):
        result = {"before": len(read(cls.hostsim_out))}
        # Without the credential: refused, and the key never reaches the station.
        result["refused"] = ask(cls.root, "POST", "/_api/frontpanelbuttons",
                                {"key": TALK_KEY, "val": 1, "keyset": 1})
        result["refusal_logged"] = wait_for(
            lambda: "refused POST /_api/frontpanelbuttons" in read(cls.station.messages), 20)
        result["after_refusal"] = read(cls.hostsim_out)[result["before"]:]
        # With it: a tap (press, release) latches talk on the keyset's conferences.
        result["press"] = ask(cls.root, "POST", "/_api/frontpanelbuttons",
                              {"key": TALK_KEY, "val": 1, "keyset": 1}, credential=True)
        result["release"] = ask(cls.root, "POST", "/_api/frontpanelbuttons",
                                {"key": TALK_KEY, "val": "0", "keyset": "1"}, credential=True)
        result["talked"] = wait_for(
            lambda: all(re.search(r"rx 9500 \S+ %d, 2" % c, read(cls.hostsim_out)[result["before"]:])
                        for c in (5, 6)), 20)
        result["keys_logged"] = read(cls.station.messages).count("CAppClient::FrontPanelButtons key = %d" % TALK_KEY)
        return result

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_front_panel_route_shows_the_panels_screen(self):
        self.assertTrue(self.joined, "the station never joined the host's conferences")
        self.assertTrue(self.screens["agreed"], "REST (%d):\n%s\npanel:\n%s"
                        % (self.screens["status"], self.screens["rest"], self.screens["panel"]))
        self.assertEqual(self.menu[0], 200, self.menu[1])

    def test_talk_a_through_rest_needs_the_credential_and_reaches_the_host(self):
        self.assertTrue(self.joined, "the station never joined the host's conferences")
        talk = self.talk
        self.assertEqual(talk["refused"][0], 401, talk["refused"][1])
        self.assertTrue(talk["refusal_logged"])
        self.assertNotRegex(talk["after_refusal"], r"rx 9500 \S+ \d+, 2")
        self.assertEqual(talk["press"], (200, '{"ok":true,"message":"Valid button action..."}'))
        self.assertEqual(talk["release"][0], 200, talk["release"][1])
        self.assertTrue(talk["talked"], read(self.hostsim_out))
        # Only the two admitted requests reached the keys.
        self.assertEqual(talk["keys_logged"], 2)

    def test_zel_ini_is_handed_out_without_its_secrets(self):
        status, body = self.info
        self.assertEqual(status, 200, body)
        self.assertIn("[Settings]", body)
        self.assertIn("host_credential=********", body)
        self.assertNotIn(CREDENTIAL, body)
        self.assertIn("oxpCallKey=********", body)
        stored = re.search(r"^oxpCallKey=(\S+)$", read(self.root + "/mnt/flash/zel.ini"), re.M)
        self.assertIsNotNone(stored)
        self.assertNotIn(stored.group(1), body)

    def test_the_pairing_is_answered(self):
        status, body = self.pair
        self.assertEqual(status, 200, body)
        pair = json.loads(body)
        self.assertEqual(pair["endpointType"], 18)
        self.assertIn("isPaired", pair)

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


class RestReboot(unittest.TestCase):
    """POST /api/1/reboot ends the station with the reboot code 86, and
    ns-init starts it again."""

    @classmethod
    def setUpClass(cls):
        # ns-init's lines (and the station's) go to a file: a pipe nobody
        # reads while the station runs could fill.
        cls.ns_init_out = tempfile.TemporaryFile()
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-rest-reboot-", prepare=with_credential,
                                   env={"ZEL_RESTART_DELAY": "0"}, stderr=cls.ns_init_out)
        cls.root = cls.station.root
        cls.messages = cls.station.messages
        try:
            cls.served = wait_for(lambda: ask(cls.root, "GET", "/api/1/version")[0] == 200, 60)
            cls.refused = ask(cls.root, "POST", "/api/1/reboot", {"delay": 0})
            cls.reboot = ask(cls.root, "POST", "/api/1/reboot", {"delay": 0}, credential=True)
            cls.rebooted = wait_for(lambda: read(cls.messages).count("zel started on board type 3") >= 2, 60)
            cls.served_again = wait_for(lambda: ask(cls.root, "GET", "/api/1/version")[0] == 200, 60)
        finally:
            cls.stop_status = cls.station.stop()
            cls.ns_init_out.seek(0)
            cls.ns_init_lines = cls.ns_init_out.read().decode(errors="replace")
            cls.ns_init_out.close()
        cls.commands = read(os.path.join(cls.root, "var", "log", "commands.log"))

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_reboot_route_reboots_the_station(self):
        self.assertTrue(self.served, "the station's REST API never answered")
        self.assertEqual(self.refused[0], 401, self.refused[1])
        self.assertEqual(self.reboot, (200, '{"ok":true,"message":"Rebooting..."}'))
        self.assertIn("reboot -f", self.commands.splitlines())
        self.assertIn("rebooted (exit 86)", self.ns_init_lines)
        self.assertTrue(self.rebooted, read(self.messages)[-3000:])
        self.assertTrue(self.served_again, "the station did not serve again after its reboot")
        self.assertEqual(self.commands.splitlines().count("reboot -f"), 1)


if __name__ == "__main__":
    panel_station.main()
