#!/usr/bin/env python3
"""The audio settings chosen on the front panel of the running station.

panel/headphone_limit.panel walks Audio Settings / Headphone Limit on a
station started by panel_station.py: "Off" and then "+ 6 dB", each checked
against a golden screen ("LIM" leaves the keyset view and comes back). Each
choice writes the limiters of both headset outputs: the records are read
from the simulated board's journal of driver writes (<root>/var/log/
driver-writes) and decoded with struct.

panel/sidetone_tracking.panel runs on a station logged into tools/hostsim
whose role has the sidetone disabled: keyset A's level set to 20 with
encoder A, talk A held, "Tracking" chosen while it talks, talk A let go.
The panel microphone's cell on headset output 2 follows: step 20's gain of
the volume table, then silence again; output 3 (binaural only) stays off.
"""
import os
import re
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_menu_test  # noqa: E402
import panel_station  # noqa: E402
from panel_station import PanelStation  # noqa: E402
from whole_station_test import ROLE_ID, read, wait_for  # noqa: E402

LIMITER_VALUES = "/proc/audio/limiter_values"
DRIVER_COEFFICIENTS = "/proc/audio/driver_coefficients"
# The mixer's record: 6 output rows by 7 input columns of Q15 coefficients.
MIXER_COLUMNS = 7
PANEL_MIC = 0
LEFT_HEADSET_OUTPUT = 2
RIGHT_HEADSET_OUTPUT = 3
# Step 20 of the normal volume table (a sidetone gain of 0 dB selects it).
STEP_20_GAIN = 22682


def journal(root):
    """The driver records written so far: (board path, bytes), oldest first."""
    records = []
    for line in read(os.path.join(root, "var", "log", "driver-writes")).splitlines():
        fields = line.split(" ")
        if len(fields) == 3:
            records.append((fields[1], bytes.fromhex(fields[2])))
    return records


def limiter_records(records):
    return [struct.unpack("<4i", data) for path, data in records if path == LIMITER_VALUES]


def mixer_cell(data, row, column):
    return struct.unpack("<42h", data)[row * MIXER_COLUMNS + column]


def coefficient(gain):
    """The driver's coefficient of a Q15 gain: 32767 x gain >> 15 in 16 bits."""
    return (32767 * gain) >> 15


def changes(values):
    """The values without their repeats in a row."""
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


class PanelHeadphoneLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation(panel_station.ARGS, "zel-panel-limit-")
        try:
            # The start-up writes both headset limiters once; the walk's
            # records are the ones after them.
            wait_for(lambda: len(limiter_records(journal(cls.station.root))) >= 2, 30)
            cls.before = len(journal(cls.station.root))
            cls.walk = cls.station.run_script("headphone_limit.panel") if cls.station.started else None
            local_values = os.path.join(cls.station.root, "mnt", "flash", "local_values.json")
            cls.stored = wait_for(lambda: '"headphoneLimit": "6"' in read(local_values), 10)
            cls.records = journal(cls.station.root)
            with open(os.path.join(cls.station.root, "proc", "audio", "limiter_values"), "rb") as f:
                cls.limiter_file = f.read()
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_off_and_plus_6_db_are_chosen_and_lim_follows(self):
        self.station.assert_script(self, self.walk)

    def test_each_choice_writes_both_headset_limiters(self):
        self.assertTrue(self.walk and self.walk.returncode == 0, "the walk did not finish")
        # The threshold is the limit less 25 dB ("Off" is a limit of 12).
        self.assertEqual(limiter_records(self.records[self.before:]),
                         [(2, 1, -13, 12), (3, 1, -13, 12), (2, 1, -19, 12), (3, 1, -19, 12)])
        # The driver file keeps the last one.
        self.assertEqual(struct.unpack("<4i", self.limiter_file), (3, 1, -19, 12))
        self.assertTrue(self.stored, "the limit never reached the stored role values")

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


class PanelSidetoneTracking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = PanelStation.logged_in(panel_station.ARGS, "zel-panel-sidetone-", cls.prepare)
        try:
            cls.hostsim_out = os.path.join(cls.station.root, "var", "log", "hostsim.out")
            # Joined, and the role applied for the last time: the host's role
            # command fetches it again and the station applies it once more.
            # (Whether it reports it back again depends on whether its file
            # was written between the two: an unchanged role is not.)
            fetched = "http GET /api/1/roles/%d 200" % ROLE_ID
            applied = "UpdateDefaultJSON: Writing role values from role data"
            cls.ready = wait_for(lambda: re.search(r"rx 9500 \S+ 6, 1", read(cls.hostsim_out))
                                 and read(cls.hostsim_out).count(fetched) >= 2
                                 and read(cls.station.messages).count(applied) >= 2, 60)
            cls.walk = cls.station.run_script("sidetone_tracking.panel") if cls.ready else None
            ini = os.path.join(cls.station.root, "mnt", "flash", "zel.ini")
            # The settings file is saved, the host hears talk A end and the
            # sidetone goes off a moment after the panel saw the LED go back.
            cls.level_stored = wait_for(lambda: "keysetlevel0=20\n" in read(ini), 10)
            cls.talked = wait_for(lambda: "rx 9500 CSxMsg8_4 5, 1\n" in read(cls.hostsim_out).partition(
                "rx 9500 CSxMsg8_4 5, 2\n")[2], 10)
            wait_for(lambda: len(cls.sidetone(LEFT_HEADSET_OUTPUT)) >= 3, 10)
            cls.left = cls.sidetone(LEFT_HEADSET_OUTPUT)
            cls.right = cls.sidetone(RIGHT_HEADSET_OUTPUT)
        finally:
            cls.stop_status = cls.station.stop()

    @classmethod
    def sidetone(cls, output):
        """The panel microphone's coefficients on a headset output as the
        mixer records set them, without repeats."""
        return changes([mixer_cell(data, output, PANEL_MIC) for path, data in journal(cls.station.root)
                        if path == DRIVER_COEFFICIENTS])

    @staticmethod
    def prepare(root):
        """The role of the talk key check (keyset A over the host's
        conferences), with the sidetone disabled and at 0 dB."""
        env = panel_menu_test.PanelTalkKey.prepare(root)
        panel_menu_test.PanelTalkKey.edit_role(
            root, lambda role: role["settings"].update(sidetoneControl="disabled", sidetoneGain=0))
        return env

    @classmethod
    def tearDownClass(cls):
        cls.station.remove()

    def test_tracking_is_chosen_while_talk_a_talks_at_level_20(self):
        self.assertTrue(self.ready, "the role's keyset never joined its conferences")
        self.station.assert_script(self, self.walk)
        self.assertTrue(self.level_stored, "keyset A's level 20 never reached the settings file")
        self.assertTrue(self.talked, "talk A never reached the host's conferences and ended")

    def test_the_sidetone_follows_keyset_a_while_it_talks(self):
        self.assertTrue(self.walk and self.walk.returncode == 0, "the walk did not finish")
        # Silent while disabled, step 20's gain once tracking with talk A
        # active at level 20, silent again when talk A is let go.
        self.assertEqual(self.left, [0, coefficient(STEP_20_GAIN), 0])
        # A 4-pin headset: the right earpiece gets no sidetone.
        self.assertEqual(self.right, [0])

    def test_the_station_stops_in_order(self):
        self.assertEqual(self.stop_status, 0)


if __name__ == "__main__":
    panel_station.main()
