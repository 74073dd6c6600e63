#!/usr/bin/env python3
"""Runs pin_downloads.py against a loopback double of the release service and the model hub."""
import copy
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pin_downloads.py")
REV = "0123456789abcdef0123456789abcdef01234567"
A, B, M, P = ("a" * 64), ("b" * 64), ("c" * 64), ("d" * 64)

DATA = {
    "release_download_host": "https://downloads.example",
    "model_hub": "https://hub.example",
    "release": {"repo": "org/engine", "tag": "b1", "assets": {"engine.zip": "", "runtime.tar.gz": ""}},
    "models": [{"repo": "org/model", "revision": REV, "files": {"model.gguf": "", "proj.gguf": ""}}],
}

RELEASE = "/repos/org/engine/releases/tags/b1"
TREE = f"/api/models/org/model/tree/{REV}"


def routes():
    """Path -> (status, JSON body, extra headers) of the publishers' listings. The hub's listing
    comes in two pages and holds a folder and a file outside LFS beside the pinned files."""
    return {
        RELEASE: (200, {"tag_name": "b1", "assets": [
            {"name": "engine.zip", "size": 10, "digest": "sha256:" + A},
            {"name": "runtime.tar.gz", "size": 20, "digest": "sha256:" + B},
            {"name": "notes.txt", "size": 1, "digest": None},
        ]}, {}),
        TREE: (200, [
            {"type": "file", "path": "README.md", "oid": "e" * 40, "size": 5},
            {"type": "directory", "path": "extras", "oid": "f" * 40},
            {"type": "file", "path": "model.gguf", "oid": "9" * 40, "size": 30,
             "lfs": {"oid": M, "size": 30, "pointerSize": 130}},
        ], {"Link": f'<{TREE}?cursor=2>; rel="next"'}),
        TREE + "?cursor=2": (200, [
            {"type": "file", "path": "proj.gguf", "oid": "8" * 40, "size": 40,
             "lfs": {"oid": P, "size": 40, "pointerSize": 130}},
        ], {}),
    }


class Double(http.server.ThreadingHTTPServer):
    """Serves `routes` on 127.0.0.1 and records the paths asked for."""

    def __init__(self, table):
        self.table = table
        self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.asked.append(handler.path)
                status, body, headers = self.table.get(handler.path, (404, {"error": "not found"}, {}))
                payload = json.dumps(body).encode()
                handler.send_response(status)
                handler.send_header("Content-Type", "application/json")
                handler.send_header("Content-Length", str(len(payload)))
                for k, v in headers.items():
                    handler.send_header(k, v)
                handler.end_headers()
                handler.wfile.write(payload)

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.thread.join()
        self.server_close()


class PinDownloadsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "downloads.json")

    def run_tool(self, data, table):
        with open(self.path, "w") as f:
            json.dump(data, f, indent=2)
            f.write("\n")
        double = Double(table)
        self.addCleanup(double.close)
        # Loopback is reached directly whatever proxy the machine sets.
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        done = subprocess.run([sys.executable, "-B", TOOL, "--data", self.path,
                               "--release-api", double.url, "--hub-api", double.url + "/"],
                              env=env, capture_output=True, text=True)
        with open(self.path) as f:
            text = f.read()
        return done, text, double.asked

    def test_fills_every_digest_from_the_listings_only(self):
        done, text, asked = self.run_tool(DATA, routes())
        self.assertEqual(done.returncode, 0, done.stderr)
        want = copy.deepcopy(DATA)
        want["release"]["assets"] = {"engine.zip": A, "runtime.tar.gz": B}
        want["models"][0]["files"] = {"model.gguf": M, "proj.gguf": P}
        self.assertEqual(text, json.dumps(want, indent=2) + "\n")  # same order and layout
        # Only the listings were asked for: no file was downloaded.
        self.assertEqual(sorted(asked), sorted([RELEASE, TREE, TREE + "?cursor=2"]))
        # It says what it pinned.
        self.assertEqual(done.stdout, f"pinned engine.zip {A}\npinned runtime.tar.gz {B}\n"
                                      f"pinned model.gguf {M}\npinned proj.gguf {P}\n")

        # A second run finds everything pinned and agreeing, and has nothing to say.
        again, text_again, _ = self.run_tool(want, routes())
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(text_again, text)
        self.assertEqual(again.stdout, "")

    def test_refuses_to_write_anything_on_a_problem(self):
        def release_asset(**fields):
            t = routes()
            t[RELEASE][1]["assets"][1].update(fields)
            return t

        def hub_page_two(entries):
            t = routes()
            t[TREE + "?cursor=2"] = (200, entries, {})
            return t

        pinned_other = copy.deepcopy(DATA)
        pinned_other["release"]["assets"]["engine.zip"] = "0" * 64
        no_tree = routes()
        del no_tree[TREE]
        cases = [
            ("asset not in the release", DATA, release_asset(name="runtime-2.tar.gz"),
             "release b1 of org/engine has no asset runtime.tar.gz"),
            ("asset without a digest", DATA, release_asset(digest=None),
             "release b1 of org/engine lists no SHA-256 for runtime.tar.gz"),
            ("asset digest of another kind", DATA, release_asset(digest="sha1:" + "1" * 40),
             "release b1 of org/engine lists no SHA-256 for runtime.tar.gz"),
            ("file outside LFS", DATA, hub_page_two([{"type": "file", "path": "proj.gguf", "oid": "8" * 40}]),
             f"org/model at {REV} lists no SHA-256 for proj.gguf"),
            ("file not at the revision", DATA, hub_page_two([]), f"org/model at {REV} has no file proj.gguf"),
            ("pinned digest differs", pinned_other, routes(),
             f"engine.zip: pinned {'0' * 64}, but release b1 of org/engine lists {A}"),
            ("listing missing", DATA, no_tree, f"/api/models/org/model/tree/{REV}: HTTP 404"),
        ]
        for name, data, table, message in cases:
            with self.subTest(name):
                before = json.dumps(data, indent=2) + "\n"
                done, text, _ = self.run_tool(data, table)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(text, before)


if __name__ == "__main__":
    unittest.main()
