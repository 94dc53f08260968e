#!/usr/bin/env python3
"""Decodes one control record of the audio driver with Python's struct module,
independently of the station's own encoder.

  read_record.py FORMAT FILE    e.g. '<42h' driver_coefficients

Prints the values separated by spaces; exits 1 when the file's size is not
the format's size.
"""
import struct
import sys

fmt, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read()
if len(data) != struct.calcsize(fmt):
    print("size %d, expected %d" % (len(data), struct.calcsize(fmt)))
    sys.exit(1)
print(" ".join(str(v) for v in struct.unpack(fmt, data)))
