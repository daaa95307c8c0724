"""The page script inside the real shell: the app-store page installs, lists and starts a program
through the real page interface and host commands; a host without speech sends no pong."""

import base64
import json
import os
import signal
import random
import stat
import string
import urllib.parse

import kovra_e2e as e2e
from pagelab import ORIGIN, PAGES

MIB = 1 << 20
OCTETS = {"Content-Type": "application/octet-stream"}

# A program that says it ran, padded past one chunk so the upload takes two.
PROGRAM = (b'#!/bin/sh\ntouch "$HOME/launched"\nexit 0\n# ' +
           "".join(random.Random(3).choices(string.ascii_letters, k=3 << 20)).encode() + b"\n")


class InShell(e2e.TestCase):
    def test_app_store_page_installs_lists_and_launches(self):
        stub = self.s.platform(pages=PAGES)
        stub.page("/files/Kovra-Editor-1.0.AppImage", PROGRAM, "application/octet-stream")
        self.s.hide_program("spd-say")
        self.s.display()
        app = self.s.start_program(f"{ORIGIN}/app/dravik-desktop/in-shell?size={len(PROGRAM)}",
                                   env={"KOVRA_SHARED_SIGNIN": "0"})
        report = stub.wait_report(timeout=60, alive=app)
        self.assertTrue(report["ok"], report)

        installed = self.s.home / "Applications" / "Kovra-Editor-1.0.AppImage"
        states = [r["state"] for r in report["replies"] if r["op"] == "state"]
        self.assertEqual(states, ["downloading", "verifying", "installing", "installed"])
        final = [r for r in report["replies"] if r["op"] == "state"][-1]
        self.assertEqual(final["path"], str(installed))
        self.assertEqual(installed.read_bytes(), PROGRAM)
        self.assertEqual(stat.S_IMODE(installed.stat().st_mode), 0o755)
        listed = next(r for r in report["replies"] if r["op"] == "installed")
        self.assertEqual([a["key"] for a in listed["apps"]], ["Kovra-Editor-1.0.AppImage"])
        launched = next(r for r in report["replies"] if r["op"] == "launched")
        self.assertEqual(launched, {"kovraDravikReply": 1, "op": "launched", "id": 2})
        e2e.wait_until(lambda: (self.s.home / "launched").exists(), 10, "the program's run")
        self.assertEqual((report["pongs"], report["desktop"], report["guard"]), (0, True, True))


def body(seed, size):
    return random.Random(seed).randbytes(size)


def states(replies, key):
    return [r["state"] for r in replies if r["op"] == "state" and r["key"] == key]


class StoreCase(e2e.TestCase):
    """App-store installs through the real page interface into the host's one upload."""

    def setUp(self):
        super().setUp()
        self.stub = self.s.platform(pages=PAGES)
        self.s.hide_program("spd-say")
        self.s.display()
        self.apps = self.s.home / "Applications"
        self.uploads = self.s.tmp_dir / "kovra-dravik"

    def serve(self, name, data, **reply):
        self.stub.reply("/files/" + name, e2e.Reply(200, data, OCTETS, **reply))

    def jobs(self, step, asks, **more):
        return f"{ORIGIN}/app/dravik-desktop/jobs?" + urllib.parse.urlencode(
            {"step": step, "ask": json.dumps(asks), **more})

    def run_page(self, address, step, timeout=90):
        app = self.s.start_program(address, env={"KOVRA_SHARED_SIGNIN": "0"})
        report = self.stub.wait_report(where=lambda r: r.get("step") == step, timeout=timeout, alive=app)
        self.assertTrue(report["ok"], report)
        return report["replies"]

    def assertInstalled(self, replies, key, name, data):
        self.assertEqual(states(replies, key), ["downloading", "verifying", "installing", "installed"])
        self.assertEqual([r for r in replies if r.get("state") == "installed" and r["key"] == key][0]["path"],
                         str(self.apps / name))
        self.assertEqual((self.apps / name).read_bytes(), data, name)


class InstallsInShell(StoreCase):
    def test_installs_asked_together_each_install_their_own_bytes_in_turn(self):
        files = {name: body(i, (3 * MIB) - i * 1000) for i, name in enumerate(
            ["Kovra-A-1.0.AppImage", "Kovra-B-1.0.AppImage", "Kovra-C-1.0.AppImage", "Kovra-D-1.0.AppImage"])}
        for name, data in files.items():
            self.serve(name, data)
        asks = [{"key": "a", "url": "/files/Kovra-A-1.0.AppImage"},
                {"key": "b", "url": "/files/Kovra-B-1.0.AppImage"},
                {"key": "c", "url": "/files/Kovra-C-1.0.AppImage", "size": len(files["Kovra-C-1.0.AppImage"])},
                {"key": "d", "url": "/files/Kovra-D-1.0.AppImage", "size": len(files["Kovra-D-1.0.AppImage"])}]
        replies = self.run_page(self.jobs("together", asks), "together")
        for ask, (name, data) in zip(asks, files.items()):
            self.assertInstalled(replies, ask["key"], name, data)
        order = [r["key"] + ":" + r["state"] for r in replies if r["op"] == "state"]
        self.assertEqual(order, [f"{k}:{s}" for k in "abcd"
                                 for s in ("downloading", "verifying", "installing", "installed")])
        self.assertEqual(list(self.uploads.iterdir()), [])

    def test_failing_jobs_leave_the_running_install_alone(self):
        running = body(1, 5 * MIB)
        self.serve("Kovra-Run-1.0.AppImage", running, trickle=0.01)
        self.serve("Kovra-After-1.0.AppImage", body(2, 100000))
        asks = [{"key": "run", "url": "/files/Kovra-Run-1.0.AppImage"},
                {"key": "missing", "url": "/files/missing.AppImage"},
                {"key": "escape", "url": "/files/bad%E0.AppImage"},
                {"key": "refused", "url": "https://app.kovra.test:8443/Kovra-Run-1.0.AppImage"},
                {"key": "big", "url": "/files/Kovra-After-1.0.AppImage", "size": 1},
                {"key": "after", "url": "/files/Kovra-After-1.0.AppImage"}]
        replies = self.run_page(self.jobs("beside", asks), "beside")
        self.assertInstalled(replies, "run", "Kovra-Run-1.0.AppImage", running)
        self.assertInstalled(replies, "after", "Kovra-After-1.0.AppImage", body(2, 100000))
        reasons = {r["key"]: r["reason"] for r in replies if r.get("state") == "failed"}
        self.assertEqual({k: v for k, v in reasons.items() if k != "escape"},
                         {"missing": "download 404", "refused": "not a Kovra address",
                          "big": "size differs from the catalogue"})
        self.assertTrue(reasons["escape"])
        self.assertEqual(list(self.uploads.iterdir()), [])

    def test_redirects_are_followed_only_within_the_platform(self):
        elsewhere = self.s.platform(port=8443)
        elsewhere.reply("/Kovra-Off-1.0.AppImage", e2e.Reply(200, body(3, 5000), {
            **OCTETS, "Access-Control-Allow-Origin": ORIGIN, "Access-Control-Allow-Credentials": "true"}))
        real = body(4, 70000)
        self.serve("Kovra-Real-1.0.AppImage", real)
        self.stub.reply("/files/Kovra-Off-1.0.AppImage", e2e.redirect("https://app.kovra.test:8443/Kovra-Off-1.0.AppImage"))
        self.stub.reply("/files/Kovra-Moved-1.0.AppImage", e2e.redirect("/files/Kovra-Real-1.0.AppImage"))
        asks = [{"key": "off", "url": "/files/Kovra-Off-1.0.AppImage"},
                {"key": "moved", "url": "/files/Kovra-Moved-1.0.AppImage"}]
        replies = self.run_page(self.jobs("redirects", asks), "redirects")
        self.assertEqual(states(replies, "off"), ["downloading", "failed"])
        self.assertEqual(replies[[r.get("state") for r in replies].index("failed")]["reason"], "not a Kovra address")
        self.assertEqual(elsewhere.requests, [])
        self.assertFalse((self.apps / "Kovra-Off-1.0.AppImage").exists())
        self.assertInstalled(replies, "moved", "Kovra-Moved-1.0.AppImage", real)

    def test_leaving_mid_install_drops_the_upload(self):
        self.serve("Kovra-Long-1.0.AppImage", body(5, 6 * MIB), trickle=0.03)
        following = body(6, 200000)
        self.serve("Kovra-Next-1.0.AppImage", following)
        then = self.jobs("next", [{"key": "next", "url": "/files/Kovra-Next-1.0.AppImage"}])
        first = self.jobs("leave", [{"key": "long", "url": "/files/Kovra-Long-1.0.AppImage"}],
                          leave=str(5 * MIB // 2), next=then)
        app = self.s.start_program(first, env={"KOVRA_SHARED_SIGNIN": "0"})
        left = self.stub.wait_report(where=lambda r: r.get("step") == "leave", timeout=60, alive=app)
        self.assertEqual(states(left["replies"], "long"), ["downloading"])  # a chunk was written by then
        replies = self.stub.wait_report(where=lambda r: r.get("step") == "next", timeout=60, alive=app)
        self.assertTrue(replies["ok"], replies)
        self.assertInstalled(replies["replies"], "next", "Kovra-Next-1.0.AppImage", following)
        self.assertFalse((self.apps / "Kovra-Long-1.0.AppImage").exists())
        self.assertEqual(list(self.uploads.iterdir()), [])


# The main window's page: opens further windows of the app-store page, waits for the test at each
# "gate()", and can upload on its own.
WINDOWS = """
const gate = async () => {
  while (!(await fetch('/go', {cache: 'no-store'})).ok) await new Promise((r) => setTimeout(r, 50));
  await fetch('/went', {method: 'POST'});
};
const open = (url, label, title) => call('kovra_open_window', {url, label, title});
const upload = async (filename, chunks) => {
  await call('kovra_dravik_begin', {filename});
  for (const data of chunks) await call('kovra_dravik_chunk', {data});
};"""


class WindowsInShell(StoreCase):
    """App-store installs in further windows, closed by the user mid-way."""

    MAIN = "/app/dravik-desktop/windows"

    def start(self, js):
        self.stub.reply("/go", e2e.Reply(404))
        self.stub.page(self.MAIN, e2e.command_page(js, prelude=WINDOWS))
        return self.s.start_program(ORIGIN + self.MAIN, env={"KOVRA_SHARED_SIGNIN": "0"})

    def go(self, app):
        went = len(self.stub.find(path="/went"))
        self.stub.reply("/go", e2e.Reply(200, "go"))
        self.stub.wait_request(path="/went", count=went + 1, alive=app)
        self.stub.reply("/go", e2e.Reply(404))

    def held(self, app, step, name):
        """Waits until the window's download is under way with a chunk on the host."""
        report = self.stub.wait_report(where=lambda r: r.get("step") == step + ":held", timeout=60, alive=app)
        self.assertEqual(states(report["replies"], report["replies"][-1]["key"]), ["downloading"])
        upload = self.uploads / name
        e2e.wait_until(lambda: upload.exists() and upload.stat().st_size >= 2 * MIB, 20, "a chunk on the host")
        return upload

    def store_install_under_way(self, step, seed):
        """The main window opens a store window whose download gets under way, with a chunk on the
        host; once released, the main window asks for an install, then uploads and installs its own.
        Answers the program, the store's upload and the main window's own bytes."""
        # Slow enough that the download is far from its end when the store's page goes.
        self.serve("Kovra-Long-1.0.AppImage", body(seed, 8 * MIB), trickle=0.1)
        following = body(seed + 1, 300000)
        store = self.jobs(step, [{"key": "long", "url": "/files/Kovra-Long-1.0.AppImage"}], hold=str(5 * MIB // 2))
        app = self.start(f"""
          await gate();
          await open({json.dumps(store)}, 'kovra-battle-1', 'Store one');
          await gate();
          out.stale = await settle(call('kovra_dravik_install', {{}}));
          await upload('Kovra-Next-1.0.AppImage', {json.dumps(chunk_texts(following))});
          out.install = await settle(call('kovra_dravik_install', {{}}));
        """)
        self.stub.wait_request(path=self.MAIN, alive=app)
        self.main_pages = set(e2e.web_processes(app.pid, content=True))
        self.go(app)
        return app, self.held(app, step, "Kovra-Long-1.0.AppImage"), following

    def assertUploadDropped(self, app, upload, following):
        e2e.wait_until(lambda: not upload.exists(), 10, "the lost page's upload to go")
        self.go(app)
        report = self.stub.wait_report(where=lambda r: "install" in r or "thrown" in r, timeout=60, alive=app)
        # Nothing pending is left to install: without a size, the half download would pass.
        self.assertEqual(report.get("stale"), {"err": "no download in progress"}, report)
        self.assertEqual(report["install"], {"ok": {"exit": 0, "path": str(self.apps / "Kovra-Next-1.0.AppImage")}})
        self.assertEqual((self.apps / "Kovra-Next-1.0.AppImage").read_bytes(), following)
        self.assertFalse((self.apps / "Kovra-Long-1.0.AppImage").exists())
        self.assertEqual(list(self.uploads.iterdir()), [])
        self.assertTrue(app.running)

    def test_closing_a_window_mid_install_drops_its_upload(self):
        app, upload, following = self.store_install_under_way("alone", 7)
        self.s.x.wait_window(title="Store one", alive=app).close()
        self.assertUploadDropped(app, upload, following)

    def test_a_page_whose_web_process_ends_mid_install_drops_its_upload(self):
        app, upload, following = self.store_install_under_way("lost", 11)
        # The page loaded again after the crash finds its download gone and begins nothing.
        self.stub.reply("/files/Kovra-Long-1.0.AppImage", e2e.Reply(404))
        victims = set(e2e.web_processes(app.pid, content=True)) - self.main_pages
        self.assertTrue(victims)
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.assertUploadDropped(app, upload, following)

    def test_closing_a_window_leaves_a_later_upload_of_another_window(self):
        first = body(9, 300000)
        later = body(10, 8 * MIB)
        self.serve("Kovra-First-1.0.AppImage", first)
        self.serve("Kovra-Later-1.0.AppImage", later, trickle=0.1)
        one = self.jobs("one", [{"key": "first", "url": "/files/Kovra-First-1.0.AppImage"}])
        two = self.jobs("two", [{"key": "later", "url": "/files/Kovra-Later-1.0.AppImage"}], hold=str(5 * MIB // 2))
        app = self.start(f"""
          await open({json.dumps(one)}, 'kovra-battle-one', 'Store one');
          await gate();
          await open({json.dumps(two)}, 'kovra-battle-two', 'Store two');
        """)
        done = self.stub.wait_report(where=lambda r: r.get("step") == "one", timeout=60, alive=app)
        self.assertInstalled(done["replies"], "first", "Kovra-First-1.0.AppImage", first)
        self.go(app)
        upload = self.held(app, "two", "Kovra-Later-1.0.AppImage")
        self.s.x.wait_window(title="Store one", alive=app).close()
        e2e.wait_until(lambda: not self.s.x.find(title="Store one"), 10, "the first window to close")
        self.assertTrue(upload.exists())
        report = self.stub.wait_report(where=lambda r: r.get("step") == "two", timeout=60, alive=app)
        self.assertTrue(report["ok"], report)
        self.assertInstalled(report["replies"], "later", "Kovra-Later-1.0.AppImage", later)
        self.assertEqual(list(self.uploads.iterdir()), [])

    def test_another_window_cannot_reach_an_upload_it_did_not_begin(self):
        later = body(11, 8 * MIB)
        self.serve("Kovra-Theirs-1.0.AppImage", later, trickle=0.1)
        two = self.jobs("two", [{"key": "theirs", "url": "/files/Kovra-Theirs-1.0.AppImage"}], hold=str(5 * MIB // 2))
        app = self.start(f"""
          await open({json.dumps(two)}, 'kovra-battle-two', 'Store two');
          await gate();
          out.chunk = await settle(call('kovra_dravik_chunk', {{data: 'aGk='}}));
          out.cancel = await settle(call('kovra_dravik_cancel', {{}}));
          out.install = await settle(call('kovra_dravik_install', {{}}));
        """)
        upload = self.held(app, "two", "Kovra-Theirs-1.0.AppImage")
        self.go(app)
        report = self.stub.wait_report(where=lambda r: "install" in r or "thrown" in r, timeout=60, alive=app)
        self.assertEqual(report.get("chunk"), {"err": "no download in progress"}, report)
        self.assertEqual(report.get("cancel"), {"ok": None}, report)
        self.assertEqual(report.get("install"), {"err": "no download in progress"}, report)
        self.assertTrue(upload.exists())
        done = self.stub.wait_report(where=lambda r: r.get("step") == "two", timeout=60, alive=app)
        self.assertTrue(done["ok"], done)
        self.assertInstalled(done["replies"], "theirs", "Kovra-Theirs-1.0.AppImage", later)
        self.assertEqual(list(self.uploads.iterdir()), [])


def chunk_texts(data, size=100000):
    return [base64.b64encode(data[i:i + size]).decode() for i in range(0, len(data), size)]


if __name__ == "__main__":
    e2e.main()
