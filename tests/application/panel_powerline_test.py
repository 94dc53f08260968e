#!/usr/bin/env python3
"""The powerline information page of the running station shows what its
powerline chip tells it.

zel starts on a fresh mkroot root in its own namespaces (tools/sim/ns-init,
without a host) on its powerline link: the root says eth0 is down and eth1
up, and station_with_plcsim serves the simulated chip (tools/plcsim) on
host1, eth1's peer, with a second chip, an AR7420, as the network's
coordinator. The station's powerline manager finds the chip (its MAC is
the one the board derives from eth0's), checks its firmware and PIB, and
reports the link up behind the AR7420 coordinator ("dhcp-powerline").
tools/panel then walks to Diagnostics / Powerline (panel/powerline_page.panel)
and compares the page with goldens that show, as text, what plcsim serves:

    Status: OK
    DMC: 02:5a:45:00:00:02         the chip's MAC (plcsim --chip-mac)
    HMC: 02:5a:45:00:00:03         eth1's MAC
    MMC: 00:b0:52:00:00:99         the coordinator's MAC (plcsim --cco-mac)
    Rx rate: 110 Mbps / Tx rate: 90 Mbps   the coordinator's record of this
                                   station (plcsim --rates 90/110), read every
                                   tenth cycle of the monitor
    and, the menu closed, 3 signal bars on the main screen (90 Mbps)

The REST route of the powerline statistics answers (it does only while the
station's link is "dhcp-powerline"). Then the chip loses its link (plcsim
--link-file): the loss is reported only once it lasted longer than 10 s, the
page (panel/powerline_down.panel) then shows "Rx rate: N/A" and "Tx rate:
N/A" under the coordinator's MAC, and the link's return is reported as a
new link-up. Behind a coordinator with an INT6400 chip (a second station)
the link is the plain "powerline" one and the statistics route refuses.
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
from panel_rest_test import ask  # noqa: E402
from whole_station_test import read, wait_for  # noqa: E402

# tools/plcsim (taken off the command line before panel_station reads it).
PLCSIM = None
CCO_MAC = "00:b0:52:00:00:99"
CCO_SERIAL = "SIM-CCO-4711"
TX, RX = 90, 110


def powerline_mac(eth0):
    """The chip's MAC as the board derives it: eth0's, plus one in its lower
    three bytes."""
    b = [int(x, 16) for x in eth0.split(":")]
    nic = ((b[3] << 16 | b[4] << 8 | b[5]) + 1) & 0xffffff
    return "%02x:%02x:%02x:%02x:%02x:%02x" % (b[0], b[1], b[2], nic >> 16, (nic >> 8) & 255, nic & 255)


def reads_its_keys(root):
    """Whether the station has its key input open: a writer's non-blocking
    open of the FIFO fails while nobody reads it. (The link can come up
    before the panel reads its keys; the script's first step is a key.)"""
    try:
        os.close(os.open(os.path.join(root, "dev", "input", "event0"), os.O_WRONLY | os.O_NONBLOCK))
        return True
    except OSError:
        return False


def start_on_powerline(cls, prefix, plcsim_args=""):
    """The station started on its powerline link with plcsim as its chip
    (the coordinator CCO_MAC; plcsim_args added); sets cls.station,
    cls.chip_mac, cls.link_file and cls.plcsim_out."""
    if not PLCSIM or not os.path.exists(PLCSIM):
        raise unittest.SkipTest("tools/plcsim is not built")

    def prepare(root):
        net = os.path.join(root, "sys", "class", "net")
        with open(os.path.join(net, "eth0", "operstate"), "w") as f:
            f.write("down\n")
        with open(os.path.join(net, "eth1", "operstate"), "w") as f:
            f.write("up\n")
        cls.chip_mac = powerline_mac(read(os.path.join(net, "eth0", "address")).strip())
        cls.link_file = os.path.join(root, "run", "plcsim-link")
        return {"PLCSIM_ARGS": "--chip-mac %s --cco-mac %s --cco-serial %s --rates %d/%d --link-file %s %s"
                               % (cls.chip_mac, CCO_MAC, CCO_SERIAL, TX, RX, cls.link_file, plcsim_args)}

    cls.station = PanelStation(panel_station.ARGS, prefix, prepare=prepare,
                               station=os.path.join(HERE, "station_with_plcsim"),
                               env={"ZEL_REAL": panel_station.ARGS.zel, "PLCSIM": PLCSIM,
                                    # No Ethernet network: no lease for eth0.
                                    "SIM_ETH0_LEASE": ""})
    cls.plcsim_out = os.path.join(cls.station.root, "var", "log", "plcsim.out")


class PanelPowerlinePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_on_powerline(cls, "zel-panel-powerline-")
        root = cls.station.root
        cls.panel = cls.plstatreq = cls.panel_down = None
        cls.keys_read = cls.reported_down = cls.reported_up_again = False
        cls.messages = cls.plcsim = ""
        try:
            # The link reported up behind the coordinator, once the monitor's
            # first cycles found it.
            cls.linked = wait_for(lambda: "interface dhcp-powerline is up" in read(cls.station.messages), 60)
            cls.keys_read = wait_for(lambda: reads_its_keys(root), 30)
            if cls.station.started and cls.linked and cls.keys_read:
                cls.panel = cls.station.run_script("powerline_page.panel")
                cls.plstatreq = ask(root, "GET", "/api/1/plstatreq")
                cls.lose_and_regain_the_link()
            cls.messages = read(cls.station.messages)
            cls.plcsim = read(cls.plcsim_out)
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def set_link(cls, state):
        """The chip's link, as plcsim --link-file reads it; True once plcsim
        says it took it."""
        with open(cls.link_file + ".new", "w") as f:
            f.write(state + "\n")
        os.rename(cls.link_file + ".new", cls.link_file)
        return wait_for(lambda: "plcsim: link " + state in read(cls.plcsim_out), 10)

    @classmethod
    def lose_and_regain_the_link(cls):
        """The chip loses its link: the manager reports the loss only once it
        lasted 10 s, the page shows the rates gone, and the link's return is
        reported again."""
        if not cls.set_link("down"):
            return
        cls.reported_down = wait_for(lambda: "dhcp-powerline is down" in read(cls.station.messages), 40)
        if not cls.reported_down:
            return
        cls.panel_down = cls.station.run_script("powerline_down.panel")
        if cls.set_link("up"):
            cls.reported_up_again = wait_for(
                lambda: read(cls.station.messages).count("interface dhcp-powerline is up") == 2, 40)

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_manager_finds_the_chip_and_its_coordinator(self):
        self.assertIn("plcsim: chip %s on host1" % self.chip_mac, self.plcsim)
        self.assertTrue(self.station.started, "the station never drew its panel")
        self.assertTrue(self.linked, "the powerline link was never reported up:\n" + self.messages[-4000:])
        self.assertIn("DMC=" + self.chip_mac, self.messages)
        self.assertIn("MMC=" + CCO_MAC, self.messages)
        # The coordinator's serial number, read from its PIB once each time
        # the link came up behind it (not every cycle).
        self.assertEqual(self.messages.count("CCo Serial Number: " + CCO_SERIAL + "\n"),
                         self.messages.count("interface dhcp-powerline is up"))
        # The chip was right as it was: never handed to the programming script.
        self.assertNotIn("reprogrammed", self.messages)

    def test_the_page_shows_the_chips_data(self):
        self.assertTrue(self.keys_read, "the station never opened its key input")
        self.assertIsNotNone(self.panel)
        self.assertEqual(self.panel.returncode, 0,
                         "panel script failed (screens in %s):\n%s%s" % (self.station.out, self.panel.stdout,
                                                                         self.panel.stderr))

    def test_a_lost_link_shows_no_rates_and_is_reported_after_10_s(self):
        self.assertTrue(self.reported_down, self.messages[-4000:])
        self.assertIsNotNone(self.panel_down)
        self.assertEqual(self.panel_down.returncode, 0,
                         "panel script failed (screens in %s):\n%s%s" % (self.station.out, self.panel_down.stdout,
                                                                         self.panel_down.stderr))
        # The loss was believed only once it had lasted longer than 10 s.
        before = self.messages[:self.messages.index("dhcp-powerline is down")]
        waited = [int(m) for m in re.findall(r"Diff with first event: (\d+) us", before)]
        self.assertTrue(waited, before[-2000:])
        self.assertGreater(waited[-1], 10000000)
        self.assertEqual(len([w for w in waited if w > 10000000]), 1, waited)
        self.assertTrue(self.reported_up_again, self.messages[-4000:])

    def test_the_link_is_the_dhcp_powerline_one(self):
        # The statistics route answers only on a "dhcp-powerline" link.
        self.assertIsNotNone(self.plstatreq)
        status, body = self.plstatreq
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body), {"isEnabled": False, "intervalTime": 30})

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


class PanelPowerlineInt6400Coordinator(unittest.TestCase):
    """Behind a coordinator with an INT6400 chip the link is the plain
    "powerline" one (twhcp, not DHCP), so the statistics route refuses."""

    @classmethod
    def setUpClass(cls):
        start_on_powerline(cls, "zel-panel-powerline-int6400-", "--cco-device-id 3")
        cls.plstatreq = None
        cls.messages = ""
        try:
            cls.linked = wait_for(lambda: "interface powerline is up" in read(cls.station.messages), 60)
            if cls.linked:
                cls.plstatreq = ask(cls.station.root, "GET", "/api/1/plstatreq")
            cls.messages = read(cls.station.messages)
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_the_link_is_the_powerline_one_and_plstatreq_refuses(self):
        self.assertTrue(self.linked, self.messages[-4000:])
        self.assertIn("CHIPSET_INT6400", self.messages)
        self.assertNotIn("dhcp-powerline", self.messages)
        # An INT6400 coordinator's serial number is never read.
        self.assertNotIn("CCo Serial Number", self.messages)
        self.assertIsNotNone(self.plstatreq)
        status, body = self.plstatreq
        self.assertEqual(status, 406, body)
        self.assertEqual(json.loads(body), {"ok": False, "message": "Endpoint is not behind vantor"})
        self.assertEqual(self.stop_status, 0)


if __name__ == "__main__":
    if "--plcsim" in sys.argv:
        at = sys.argv.index("--plcsim")
        PLCSIM = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    panel_station.main()
