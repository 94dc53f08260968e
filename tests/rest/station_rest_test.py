#!/usr/bin/env python3
"""The REST API of the running station, asked with curl through the REST
bridge's UNIX socket as ./run.sh makes it, and checked with jq.

zel runs on a fresh mkroot root in its own user, network, UTS, mount and PID
namespaces (as run.sh starts it); the root's zel.ini names a host credential
of the test's own, which the routes that change the station must be given.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import platform
import sys
import tempfile
import time
import unittest

ARGS = None
CREDENTIAL = "dGVzdDpzZWNyZXQtb2YtdGhlLXRlc3Q="  # base64 of test:secret-of-the-test


class StationRest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The run uses the PC's namespace tools: an ARM build under the
        # emulator cannot be started by them.
        native = {"x86_64": 62, "aarch64": 183, "armv7l": 40, "i686": 3}.get(platform.machine())
        with open(ARGS.zel, "rb") as f:
            machine = int.from_bytes(f.read(20)[18:20], "little")
        if native is None or machine != native:
            raise unittest.SkipTest("zel is not built for this machine (the run needs the PC's namespace tools)")
        for tool in ("curl", "jq", "unshare"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("user and network namespaces are not available here")
        cls.tmp = tempfile.mkdtemp(prefix="zel-rest-test-")
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run([ARGS.mkroot, cls.root], check=True, stdout=subprocess.DEVNULL)
        ini = os.path.join(cls.root, "mnt", "flash", "zel.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("[Settings]\n", "[Settings]\nhost_credential=%s\n" % CREDENTIAL, 1))
        cls.sock = os.path.join(cls.root, "run", "rest.sock")
        cls.proc = subprocess.Popen(
            ["unshare", "--user", "--map-root-user", "--net", "--uts", "--mount", "--pid", "--fork", "--mount-proc",
             "--kill-child=SIGTERM", ARGS.ns_init, cls.root, ARGS.zel],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The bridge answers once the station's server listens on port 80.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            status, _, _ = cls.ask("GET", "/api/1/version")
            if status == 200:
                break
            if cls.proc.poll() is not None:
                break
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "proc", None) is not None and cls.proc.poll() is None:
            with open("/proc/%d/task/%d/children" % (cls.proc.pid, cls.proc.pid)) as f:
                children = f.read().split()
            if children:
                os.kill(int(children[0]), signal.SIGTERM)
            try:
                cls.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cls.proc.kill()
                cls.proc.wait()
        shutil.rmtree(getattr(cls, "tmp", "/nonexistent"), ignore_errors=True)

    @classmethod
    def ask(cls, method, path, *extra):
        """(status, headers with lower-case names, body) of one request."""
        result = subprocess.run(["curl", "-sS", "-i", "--max-time", "20", "--unix-socket", cls.sock, "-X", method,
                                 *extra, "http://station" + path], capture_output=True)
        # Bytes: text mode would turn the CRLF that ends the head into LF.
        head, _, body = result.stdout.decode(errors="replace").partition("\r\n\r\n")
        lines = head.split("\r\n")
        if not lines[0].startswith("HTTP/"):
            return 0, {}, ""
        headers = {":status-line": lines[0]}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return int(lines[0].split()[1]), headers, body

    def jq(self, program, text):
        result = subprocess.run(["jq", "-c", program], input=text, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr + text)
        return json.loads(result.stdout)

    def test_version_answers_with_its_headers_under_any_version(self):
        for path in ("/api/1/version", "/api/7/version"):
            status, headers, body = self.ask("GET", path)
            self.assertEqual(status, 200, body)
            self.assertEqual(self.jq("[.serverName, .serverVersion, .apiVersion]", body),
                             ["Kestrova", "zel-4.5.46.0", "1"])
            self.assertEqual(headers.get("cache-control"), "no-cache")
            self.assertEqual(headers.get("access-control-allow-origin"), "*")
            self.assertEqual(headers.get("content-type"), "application/json")

    def test_live_status_of_a_station_no_host_knows(self):
        status, _, body = self.ask("GET", "/api/1/liveStatus")
        self.assertEqual(status, 200, body)
        entry = self.jq(".[0]", body)
        self.assertEqual(entry["state"], "Un-paired")
        self.assertNotIn("res", entry)
        self.assertIsInstance(entry["id"], int)
        self.assertIsInstance(entry["keysets"], list)
        self.assertEqual(len(entry["keysets"]), 2)

    def test_capabilities_preflight_and_unknown_paths(self):
        status, _, body = self.ask("GET", "/api/1/capability")
        self.assertEqual(status, 200, body)
        self.assertEqual(self.jq(".type", body), "TB-220")
        status, headers, body = self.ask("OPTIONS", "/api/1/reboot", "-H",
                                         "Access-Control-Request-Headers: authorization, x-anything")
        self.assertEqual((status, body), (200, ""))
        self.assertEqual(headers.get("access-control-allow-headers"), "Authorization")
        status, _, body = self.ask("GET", "/api/1/reboot")
        self.assertEqual(status, 404)
        self.assertEqual(self.jq(".message", body), "The resource /api/1/reboot wasn't found.")
        status, headers, body = self.ask("GET", "/index.html")
        self.assertEqual(status, 200)
        self.assertIn("Page not found", body)

    def test_changes_need_the_stations_host_credential(self):
        path = "/api/1/devices/1/interfaces/ports"  # never served by a beltpack: 501 once admitted
        data = ["-H", "Content-Type: application/json", "--data-binary", "{}"]
        status, headers, body = self.ask("PUT", path, *data)
        self.assertEqual(status, 401, body)
        self.assertEqual(headers.get(":status-line"), "HTTP/1.1 401 Unauthorized")
        self.assertEqual(self.jq(".message", body), "You must authenticate before accessing this resource.")
        self.assertIn("Basic", headers.get("www-authenticate", ""))
        # The factory default is not the credential in force.
        status, _, _ = self.ask("PUT", path, "-H", "Authorization: Basic c3RhdGlvbjprZXN0cm92YS0yMQ==", *data)
        self.assertEqual(status, 401)
        status, _, body = self.ask("PUT", path, "-H", "Authorization: Basic " + CREDENTIAL, *data)
        self.assertEqual(status, 501, body)
        self.assertEqual(self.jq(".message", body), "Not implemented for this endpoint type.")
        # The station's syslog reaches the file through the root's syslogd:
        # wait (bounded) for the refusal's line.
        messages = os.path.join(self.root, "var", "log", "messages")
        deadline = time.monotonic() + 30
        while True:
            with open(messages, errors="replace") as f:
                log = f.read()
            if "refused PUT " + path in log or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertIn("refused PUT " + path, log)
        self.assertNotIn(CREDENTIAL, log)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zel", required=True)
    parser.add_argument("--mkroot", required=True)
    parser.add_argument("--ns-init", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
