#!/usr/bin/env python3
"""The station finds its main station by itself, and shows the host's loss.

zel.ini names no host: no media server, no main station address or name.
tools/hostsim sits behind the station's eth0 in namespaces of its own
(station_with_announced_host) and announces itself by DNS-SD as the main
station "Studio-A". Once eth0 has its lease the station browses, the Main
Station page ("Networking" / "Pair to Station" / "By Name") lists
"Studio-A", and choosing it on the panel pairs: the station logs in at
hostsim's address, fetches its role and joins the host's conferences, and
GET /api/1/pair answers the pairing.

Then hostsim hangs up every call: the screen shows the loss
(inverted "Connection Lost" over "[ Not Available ]"), talk A does nothing
meanwhile, and the normal view comes back once the station has logged in
again by itself.
"""
import json
import os
import re
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_rest_test import ask  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import HOST_HTTP_PORT, ROLE_ID, SCENARIO, read, stacked_role, wait_for  # noqa: E402

MAIN_STATION = "Studio-A"
# hostsim's address behind eth0 (station_with_announced_host); the lease
# gives the station 10.20.0.2.
HOST_ADDRESS = "10.20.0.1"
SERVER_KEY = 0x2a


def mdns_daemons_available():
    return bool(shutil.which("avahi-daemon") and shutil.which("dbus-daemon"))


class PanelPairing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = panel_station.ARGS
        if not args.hostsim or not os.path.exists(args.hostsim):
            raise unittest.SkipTest("tools/hostsim is not built")
        if not mdns_daemons_available():
            raise unittest.SkipTest("no avahi-daemon or dbus-daemon for the run's DNS-SD")
        daemons = os.path.join(os.path.dirname(os.path.abspath(args.ns_init)), "mdns-daemons")
        cls.station = PanelStation(
            args, "zel-panel-pairing-", prepare=cls.prepare,
            station=os.path.join(HERE, "station_with_announced_host"),
            env={"HOSTSIM": args.hostsim, "ZEL_REAL": args.zel, "MDNS_DAEMONS": daemons,
                 "ZEL_SIM_HOST_HTTP_PORT": str(HOST_HTTP_PORT)})
        root = cls.station.root
        cls.hostsim_out = os.path.join(root, "var", "log", "hostsim.out")
        cls.ini_path = os.path.join(root, "mnt", "flash", "zel.ini")
        try:
            cls.announced = wait_for(lambda: "announced " + MAIN_STATION in read(cls.hostsim_out), 60)
            cls.ini_before = read(cls.ini_path)
            # Listed on the Main Station page, chosen, and the keyset view
            # of the logged-in station.
            cls.pairing = cls.station.run_script("pairing.panel") if cls.announced else None
            cls.joined = wait_for(lambda: re.search(r"rx 9500 \S+ 6, 1", read(cls.hostsim_out)), 60)
            # The flash is written behind the change.
            cls.ini_after = wait_for(lambda: "ms-name=" + MAIN_STATION in read(cls.ini_path) and read(cls.ini_path),
                                     30) or read(cls.ini_path)
            # The host's role command (2 s after the data link) has been
            # answered: the station has settled on its role.
            cls.settled = wait_for(lambda: read(cls.hostsim_out).count("http GET /api/1/roles/%d " % ROLE_ID) >= 2, 60)
            cls.pair = ask(root, "GET", "/api/1/pair")
            cls.messages = read(cls.station.messages)
            cls.loss = None
            if cls.joined and cls.settled and cls.pairing.returncode == 0:
                cls.before_hangup = len(read(cls.hostsim_out))
                with open(os.path.join(root, "run", "hangup"), "w"):
                    pass
                messages_before = len(read(cls.station.messages))
                cls.loss = cls.station.run_script("connection_loss.panel")
                cls.after_hangup = read(cls.hostsim_out)[cls.before_hangup:]
                # The station's traces from the hang-up to its next login.
                cls.while_lost = read(cls.station.messages)[messages_before:].split("CVoiceClient::OnConnected")[0]
        finally:
            cls.stop_status = cls.station.stop()

    @staticmethod
    def prepare(root):
        scenario = os.path.join(root, "etc", "hostsim.scenario")
        with open(scenario, "w") as f:
            f.write("authenticate %d 0x7fff000100000000\n" % SERVER_KEY + SCENARIO)
        roles = os.path.join(root, "etc", "hostsim-roles")
        os.makedirs(roles)
        with open(os.path.join(roles, "%d.json" % ROLE_ID), "w") as f:
            json.dump(stacked_role(os.path.join(root, "etc", "default_roles.json")), f)
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        with open(ini) as f:
            text = f.read()
        # No host named: no media server, no main station address.
        text = text.replace("mediaServer=127.0.0.1:4569\n", "").replace("ms-eth-ip=127.0.0.1", "ms-eth-ip=0.0.0.0")
        text = text.replace("[General]\n", "[General]\ndefaultRoleURL=/api/1/roles/1\nroleURL=/api/1/roles/%d\n"
                            % ROLE_ID, 1)
        with open(ini, "w") as f:
            f.write(text)
        return {"HOSTSIM_ARGS": "--scenario %s --roles %s --announce %s --hangup-file %s"
                % (scenario, roles, MAIN_STATION, os.path.join(root, "run", "hangup"))}

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def script_failure(self, result):
        return "" if result is None else result.stdout + result.stderr

    def test_the_station_starts_naming_no_host(self):
        self.assertTrue(self.station.started, read(self.station.messages)[-3000:])
        self.assertNotIn("mediaServer=127.0.0.1", self.ini_before)
        self.assertIn("ms-eth-ip=0.0.0.0", self.ini_before)
        self.assertNotRegex(self.ini_before, r"(?m)^ms-name=.")

    def test_choosing_the_announced_main_station_pairs_and_logs_in(self):
        self.assertTrue(self.announced, read(self.hostsim_out))
        self.assertEqual(self.pairing.returncode, 0, self.script_failure(self.pairing))
        self.assertTrue(self.joined, read(self.hostsim_out)[-3000:])
        # The call came from the station's lease to hostsim's own address
        # behind eth0: found by name, not by a configured address.
        self.assertIn("listening on %s:6001" % HOST_ADDRESS, read(self.hostsim_out))
        self.assertRegex(read(self.hostsim_out), r"call \d+ from \S+ at 10\.20\.0\.2:")
        self.assertRegex(self.ini_after, r"(?m)^ms-name=%s$" % MAIN_STATION)
        self.assertRegex(self.ini_after, r"(?m)^ms-id=%d$" % SERVER_KEY)

    def test_the_pages_waiting_for_pairing_are_registered(self):
        for waiting in ("the main station choice waits for the pairing monitor",
                        "the twhcp address and router lines wait for the twhcp client",
                        "wait for the network settings controller"):
            self.assertNotIn(waiting, self.messages)
        self.assertNotIn("no dual-interface network monitor", self.messages)

    def test_the_pair_route_answers_the_pairing(self):
        status, body = self.pair
        self.assertEqual(status, 200, body)
        pair = json.loads(body)
        self.assertEqual((pair["byName"], pair["stationName"], pair["stationId"]), (True, MAIN_STATION, SERVER_KEY))
        self.assertTrue(pair["isPaired"], body)

    def test_a_hang_up_is_shown_at_once_and_the_view_returns_after_the_login(self):
        self.assertIsNotNone(self.loss, "the station never logged in")
        self.assertEqual(self.loss.returncode, 0, self.script_failure(self.loss))
        self.assertIn("hanging up every call", self.after_hangup)
        # The keysets lost their assignments and talk A held meanwhile never
        # talked; the station called again by itself, and the host heard no
        # talk afterwards either.
        self.assertIn("CKeysetList::OnConnectionDestroyed", self.while_lost)
        self.assertNotRegex(self.while_lost, r"OnTalk key=\d+ talkSet=1")
        self.assertRegex(self.after_hangup, r"call \d+ from")
        self.assertNotRegex(self.after_hangup, r"rx 9500 \S+ \d+, 2")

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


if __name__ == "__main__":
    panel_station.main()
