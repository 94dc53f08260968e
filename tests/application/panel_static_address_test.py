#!/usr/bin/env python3
"""A static address typed on the front panel of the running station reaches
its interface.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
as run.sh starts it, without a host) behind station_with_eth1_lease, which
keeps the namespace's addresses in a file for the test. The station starts
on Ethernet, its link policy makes eth0 the primary interface, and ns-init's
DHCP lease gives eth0 10.20.0.2/24. tools/panel runs
panel/static_address.panel: DHCP switched off (eth0's address becomes the
static one), then the address edited from 10.20.0.2 to 10.21.0.2 and saved.
"ip addr" inside the run's namespace then shows the new address on eth0
(eth1, the powerline side, keeps none), and the configuration file holds
it.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import read, wait_for  # noqa: E402


class PanelStaticAddress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-static-address-",
                                   station=os.path.join(HERE, "station_with_eth1_lease"),
                                   env={"ZEL_REAL": panel_station.ARGS.zel})
        root = cls.station.root
        cls.addresses_file = os.path.join(root, "run", "ip-addr.txt")
        ini = os.path.join(root, "mnt", "flash", "zel.ini")
        cls.panel = None
        try:
            cls.learned = wait_for(lambda: "IPv4 local address updated for interface 'eth0'"
                                   in read(cls.station.messages), 30)
            if cls.station.started and cls.learned:
                cls.panel = cls.station.run_script("static_address.panel")
            cls.applied = wait_for(lambda: "inet 10.21.0.2/24" in read(cls.addresses_file), 10)
            cls.addresses = read(cls.addresses_file)
            cls.stored = wait_for(lambda: "ip_addr=10.21.0.2\n" in read(ini), 10)
            cls.ini = read(ini)
            cls.commands = read(os.path.join(root, "var", "log", "commands.log"))
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_address_is_typed_on_the_panel(self):
        self.assertTrue(self.station.started, "the station never drew its panel")
        self.assertTrue(self.learned, "the network monitor never reported eth0's address")
        self.assertIsNotNone(self.panel)
        self.assertEqual(self.panel.returncode, 0,
                         "panel script failed (screens in %s):\n%s%s" % (self.station.out, self.panel.stdout,
                                                                         self.panel.stderr))

    def test_ip_addr_in_the_namespace_shows_it_on_eth0(self):
        self.assertTrue(self.applied, self.addresses)
        lines = [line for line in self.addresses.splitlines() if " inet " in line]
        eth0 = [line for line in lines if line.split()[1] == "eth0"]
        self.assertEqual(len(eth0), 1, self.addresses)
        self.assertIn("inet 10.21.0.2/24", eth0[0])
        self.assertFalse([line for line in lines if line.split()[1] == "eth1"], self.addresses)

    def test_the_configuration_holds_the_static_address(self):
        self.assertTrue(self.stored, self.ini)
        self.assertIn("dhcp_enabled=False\n", self.ini)

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


if __name__ == "__main__":
    panel_station.main()
