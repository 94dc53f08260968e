#!/usr/bin/env python3
"""Decodes the packed session messages of every class with protoc (an
implementation of protobuf independent of protobuf-c) against our schema.

Each message must decode as a whole as sxMessage.CSxMessage with its command,
and its payload (behind the header) as the schema message of its class, with
exactly the text in protoc_golden/<name>.txt; protoc must encode that text to
the same payload bytes. ZEL_UPDATE_GOLDEN=1 rewrites the
golden files instead (review them before committing).
"""
import os
import shlex
import subprocess
import sys
import tempfile


def header_size(command):
    size = 2
    command >>= 7
    while command:
        size += 1
        command >>= 7
    return size


def decode(protoc, proto, message_type, data):
    folder, name = os.path.split(proto)
    result = subprocess.run([protoc, "-I", folder, "--decode=sxMessage." + message_type, name],
                            input=data, capture_output=True, check=False)
    if result.returncode != 0:
        raise RuntimeError("protoc --decode=%s failed: %s" % (message_type, result.stderr.decode(errors="replace")))
    return result.stdout.decode()


def encode(protoc, proto, message_type, text):
    folder, name = os.path.split(proto)
    result = subprocess.run([protoc, "-I", folder, "--encode=sxMessage." + message_type, name],
                            input=text.encode(), capture_output=True, check=False)
    if result.returncode != 0:
        raise RuntimeError("protoc --encode=%s failed: %s" % (message_type, result.stderr.decode(errors="replace")))
    return result.stdout


def emulator():
    """The cross build's emulator (qemu-arm) that runs the test program, or nothing on the PC."""
    return shlex.split(os.environ.get("ZEL_TEST_EMULATOR", ""))


def main():
    protoc, proto, dump, golden = sys.argv[1:5]
    update = os.environ.get("ZEL_UPDATE_GOLDEN") == "1"
    failures = []
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(emulator() + [dump, work], check=True)
        with open(os.path.join(work, "manifest.txt")) as manifest:
            lines = [line.rstrip("\n").split("\t") for line in manifest if line.strip()]
        if len(lines) < 20:
            failures.append("manifest lists only %d messages" % len(lines))
        for name, schema, command in lines:
            with open(os.path.join(work, name + ".bin"), "rb") as f:
                data = f.read()
            try:
                whole = decode(protoc, proto, "CSxMessage", data)
                if not whole.startswith("Command: %s\n" % command):
                    failures.append("%s: decoded as CSxMessage: %r" % (name, whole))
                payload = decode(protoc, proto, schema, data[header_size(int(command)):])
            except RuntimeError as error:
                failures.append("%s: %s" % (name, error))
                continue
            path = os.path.join(golden, name + ".txt")
            if update:
                with open(path, "w") as f:
                    f.write(payload)
                continue
            with open(path) as f:
                expected = f.read()
            if payload != expected:
                failures.append("%s: protoc decodes the payload as\n%s\nexpected\n%s" % (name, payload, expected))
            elif encode(protoc, proto, schema, expected) != data[header_size(int(command)):]:
                # Both encoders write fields in number order: the bytes must agree too.
                failures.append("%s: protoc encodes the expected text to other bytes than ours" % name)
            else:
                print("ok %s (%s, command %s)" % (name, schema, command))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
