"""The page script inside the real shell: the app-store page installs, lists and starts a program
through the real page interface and host commands; a host without speech sends no pong."""

import random
import stat
import string

import kovra_e2e as e2e
from pagelab import ORIGIN, PAGES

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


if __name__ == "__main__":
    e2e.main()
