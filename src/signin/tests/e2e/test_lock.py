"""The device lock held by the real program for longer than the 20 s after which a lock file
counts as left behind: the holder keeps it young, so no other program takes it over."""

import json
import time

import kovra_e2e as e2e

from common import ITEM, PANEL, STORED, page, signin_log

Reply = e2e.Reply
ROTATED = {"token": "at-refreshed-secret", "refreshToken": "rt-rotated-secret-0002"}


class LongHold(e2e.TestCase):
    def test_a_live_holder_past_twenty_seconds_is_not_taken_over(self):
        stub, keyring = self.s.platform(), self.s.keyring()
        self.s.display()
        stub.page("/app/themes", page(name="panel"))
        keyring.store("other program", STORED, **ITEM)
        # Two slow calls under the lock at start-up, each within the client's time-outs: 28 s held.
        slow = {"delay": 7, "body_delay": 7}
        stub.reply("/api/auth/refresh", Reply(200, ROTATED, **slow))
        stub.reply("/api/sso/ticket", Reply(200, {"ticket": "tk-minted-secret-000000000001"}, **slow))
        env = {"KOVRA_SIGNIN_DIR": self.s.runtime_dir / "signin"}
        lock = self.s.runtime_dir / "signin" / "device.lock"
        app = self.s.start_program(env=env)
        e2e.wait_until(lambda: lock.exists() or not app.running, 10, "the lock")
        taken = time.monotonic()

        oldest = 0
        while time.monotonic() - taken < 21:
            oldest = max(oldest, time.time() - lock.stat().st_mtime)
            time.sleep(0.25)
        self.assertLess(oldest, 10)

        # Another program finds the lock 21 s after it was taken, and waits for it in vain.
        other = self.s.start_program("--kovra-signout", env={**env, "DISPLAY": None})
        self.assertEqual(other.wait(timeout=10), 2, other.describe())
        self.assertEqual(other.stderr, "shared sign-in: sign-out failed (busy)\n")
        self.assertTrue(app.running)

        report = stub.wait_report(alive=app, timeout=30)
        self.assertEqual(report["href"], PANEL)
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: shared session → ticket hand-off"])
        self.assertEqual(json.loads(keyring.lookup(**ITEM))["refresh_token"], ROTATED["refreshToken"])
        self.assertEqual(stub.find(path="/api/auth/logout"), [])
        self.assertFalse(lock.exists())


if __name__ == "__main__":
    e2e.main()
