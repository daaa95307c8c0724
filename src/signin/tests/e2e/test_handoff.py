"""Start-up with a shared sign-in: the main window opens through the platform's ticket hand-off,
or on the start address with the reason in the log; and the two window-less options."""

import json
import os
import subprocess
import threading
import time

import kovra_e2e as e2e

from common import ITEM, ORIGIN, PANEL, PANEL_TARGET, STORED, STORED_TOKEN, page, signin_log

Reply = e2e.Reply
ROTATED = {"token": "at-refreshed-secret", "refreshToken": "rt-rotated-secret-0002"}
TICKET = "tk-minted-secret-000000000001"


class Handoff(e2e.TestCase):
    def world(self, record=STORED, keyring=True):
        self.stub = self.s.platform()
        self.stub.page("/app/themes", page(name="panel"))
        self.stub.page("/app/other", page(name="other"))
        self.keyring = self.s.keyring() if keyring else None
        if keyring and record is not None:
            self.keyring.store("other program", record, **ITEM, application="other")
        self.x = self.s.display()
        self.dir = self.s.runtime_dir / "signin"

    def start(self, *args, env=None):
        return self.s.start_program(*args, env={"KOVRA_SIGNIN_DIR": self.dir, **(env or {})})

    def assert_quiet(self, app, *secrets):
        for secret in secrets:
            self.assertNotIn(secret, app.stdout + app.stderr)

    def test_a_stored_sign_in_opens_the_panel_through_the_hand_off(self):
        self.world()
        self.stub.reply("/api/auth/refresh", Reply(200, ROTATED))
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
        app = self.start()
        report = self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual((report["from"], report["href"], report["panel"]), ("panel", PANEL, PANEL))

        refresh = self.stub.wait_request(path="/api/auth/refresh")
        self.assertEqual(refresh.json(), {"refreshToken": STORED_TOKEN})
        mint = self.stub.wait_request(path="/api/sso/ticket")
        self.assertEqual(mint.header("Authorization"), "Bearer at-refreshed-secret")
        self.assertEqual(mint.json(), {"panel": "zimo-desktop"})
        handoff = self.stub.wait_request(path=e2e.HANDOFF_PATH)
        self.assertEqual(handoff.target, "/api/sso/session?ticket=" + TICKET +
                         "&next=%2Fapp%2Fthemes%3Fstandalone%3D1%26sv%3D1.1.0.9")
        self.assertEqual(handoff.host, "www.kovra.test")

        record = json.loads(self.keyring.lookup(**ITEM))
        self.assertEqual((record["user_id"], record["refresh_token"]), ("user-7", "rt-rotated-secret-0002"))
        self.assertGreater(record["updated_at"], 1)
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: shared session → ticket hand-off"])
        self.assertFalse((self.dir / "device.lock").exists())
        self.assert_quiet(app, TICKET, STORED_TOKEN, "at-refreshed-secret", "rt-rotated-secret-0002")

    def test_the_hand_off_goes_on_to_a_start_address_of_its_own(self):
        self.world()
        start = ORIGIN + "/app/other?tab=2&q=a b"
        app = self.start(start)
        report = self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual((report["from"], report["panel"]), ("other", start))
        handoff = self.stub.wait_request(path=e2e.HANDOFF_PATH)
        self.assertEqual(handoff.query["next"], "/app/other?tab=2&q=a b")
        self.assertTrue(handoff.target.endswith("&next=%2Fapp%2Fother%3Ftab%3D2%26q%3Da%20b"), handoff.target)

    def test_each_failure_opens_the_start_address_with_its_reason(self):
        self.world()
        missing = Reply(200, {"token": "at-refreshed-secret"})
        cases = (
            # what, scripted replies, word, the stored record afterwards
            ("refresh refused", {"/api/auth/refresh": Reply(401, "expired")}, "refused", None),
            ("no record", {}, "no-record", None),
            ("refresh down", {"/api/auth/refresh": Reply(500, "down")}, "offline", STORED),
            ("refresh unsent", {"/api/auth/refresh": Reply(drop=True)}, "offline", STORED),
            ("no rotated token", {"/api/auth/refresh": missing}, "offline", STORED),
            ("rotated token unusable", {"/api/auth/refresh": Reply(200, {"token": "a", "refreshToken": "a b"})},
             "no-vault", STORED),
            ("mint down", {"/api/sso/ticket": Reply(503, "busy")}, "offline", "rotated"),
            ("mint refused", {"/api/sso/ticket": Reply(403, "no")}, "refused", None),
        )
        for what, replies, word, after in cases:
            with self.subTest(what):
                self.keyring.clear(**ITEM)
                if what != "no record":
                    self.keyring.store("other program", STORED, **ITEM, application="other")
                self.stub.reply("/api/auth/refresh", Reply(200, ROTATED))
                self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
                for path, reply in replies.items():
                    self.stub.reply(path, reply)
                seen, told = len(self.stub.requests), len(self.stub.reports)
                app = self.start()
                report = self.stub.wait_report(alive=app, timeout=20, count=told + 1)
                self.assertEqual((report["href"], report["panel"]), (PANEL, PANEL))
                self.assertEqual([r for r in self.stub.requests[seen:] if r.path == e2e.HANDOFF_PATH], [])
                self.assertEqual(signin_log(app.stderr), [f"[kovra-signin] start: own sign-in ({word})"])
                stored = self.keyring.lookup(**ITEM)
                if after == "rotated":
                    self.assertEqual(json.loads(stored)["refresh_token"], "rt-rotated-secret-0002")
                else:
                    self.assertEqual(stored, after)
                self.assert_quiet(app, STORED_TOKEN, TICKET, "at-refreshed-secret", "rt-rotated-secret-0002")
                app.stop()

    def test_a_held_lock_and_a_missing_keyring(self):
        self.world(keyring=False)
        self.s.bus()  # a session bus with no Secret Service on it
        app = self.start()
        self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: own sign-in (no-vault)"])
        app.stop()

        self.dir.mkdir(exist_ok=True)
        (self.dir / "device.lock").write_text("4242\n")
        started = time.monotonic()
        app = self.start()
        report = self.stub.wait_report(alive=app, timeout=20, count=2)
        self.assertGreaterEqual(time.monotonic() - started, 3)
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: own sign-in (busy)"])
        self.assertTrue((self.dir / "device.lock").exists())  # another holder's, left alone
        self.assertEqual(self.stub.find(path="/api/auth/refresh"), [])

    def hold_refresh(self, reply):
        """Answers the refresh with `reply` only once the event it answers is set."""
        release = threading.Event()

        def answer(request):
            release.wait(20)
            return reply
        self.stub.handle("/api/auth/refresh", answer)
        return release

    def pages_asked(self, since):
        return [r.target for r in self.stub.requests[since:] if r.method == "GET"]

    def test_the_window_is_up_while_the_platform_holds_the_refresh(self):
        self.world()
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
        cases = (
            # what, the refresh's answer, the pages then asked for, the log's word
            ("hand-off", Reply(200, ROTATED), [e2e.HANDOFF_PATH, PANEL_TARGET], "shared session → ticket hand-off"),
            ("offline", Reply(500, "down"), [PANEL_TARGET], "own sign-in (offline)"),
        )
        for what, reply, asked, word in cases:
            with self.subTest(what):
                release = self.hold_refresh(reply)
                seen, told = len(self.stub.requests), len(self.stub.reports)
                app = self.start()
                self.stub.wait_request(path="/api/auth/refresh", alive=app, timeout=20,
                                       count=len(self.stub.find(path="/api/auth/refresh")) + 1)
                window = self.x.wait_window(pid=app.pid, alive=app)
                window.wait(lambda w: w.maximized)
                self.assertEqual(self.pages_asked(seen), [])  # nothing loads before the hand-off settled
                release.set()
                report = self.stub.wait_report(alive=app, timeout=20, count=told + 1)
                self.assertEqual((report["href"], report["panel"]), (PANEL, PANEL))
                self.assertEqual([t.split("?")[0] if t.startswith(e2e.HANDOFF_PATH) else t
                                  for t in self.pages_asked(seen)], asked)
                self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: " + word])
                app.stop()

    def test_a_window_closed_during_the_hand_off_keeps_the_rotated_sign_in(self):
        self.world()
        release = self.hold_refresh(Reply(200, ROTATED))
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
        app = self.start()
        self.stub.wait_request(path="/api/auth/refresh", alive=app, timeout=20)
        window = self.x.wait_window(pid=app.pid, alive=app)
        window.close()
        window.wait(lambda w: not w.exists)
        # The platform has rotated the token: the program must not end before storing it.
        release.set()
        self.assertEqual(app.wait(timeout=20), 0)
        self.assertEqual(json.loads(self.keyring.lookup(**ITEM))["refresh_token"], "rt-rotated-secret-0002")
        self.assertEqual(self.stub.find(path=e2e.HANDOFF_PATH), [])

    def test_switched_off(self):
        self.world()
        (self.dir).mkdir()
        app = self.start(env={"KOVRA_SHARED_SIGNIN": " 0 "})
        report = self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual(report["href"], PANEL)
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: off"])
        self.assertEqual(self.stub.find(path="/api/auth/refresh"), [])
        self.assertEqual(self.keyring.lookup(**ITEM), STORED)


class Options(e2e.TestCase):
    """No display is started: a window would fail the program."""

    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()
        self.dir = self.s.runtime_dir / "signin"

    def run_program(self, *args, env=None):
        env = {"KOVRA_SIGNIN_DIR": str(self.dir), "DISPLAY": None, **(env or {})}
        app = self.s.start_program(*args, env=env)
        code = app.wait(timeout=20)
        return code, app.stdout, app.stderr

    def test_state(self):
        keyring = self.s.keyring()
        self.assertEqual(self.run_program("--kovra-signin-state"), (0, "shared sign-in: signed out\n", ""))
        keyring.store("other program", STORED, **ITEM)
        self.assertEqual(self.run_program("--kovra-signin-state", env={"KOVRA_SHARED_SIGNIN": "0"}),
                         (0, "shared sign-in: signed in\n", ""))
        # With both, only the state is told, wherever they stand.
        self.assertEqual(self.run_program("--kovra-signout", "x", "--kovra-signin-state"),
                         (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(keyring.lookup(**ITEM), STORED)
        self.assertEqual(self.stub.requests, [])

    def test_state_without_a_secret_service(self):
        self.s.bus()
        self.assertEqual(self.run_program("--kovra-signin-state"), (0, "shared sign-in: signed out\n", ""))

    def test_sign_out(self):
        keyring = self.s.keyring()
        keyring.store("other program", STORED, **ITEM)
        before = int(time.time() * 1000)
        self.assertEqual(self.run_program("--kovra-signout", env={"KOVRA_SHARED_SIGNIN": "0"}),
                         (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertIsNone(keyring.lookup(**ITEM))
        self.assertEqual(self.stub.wait_request(path="/api/auth/logout").json(),
                         {"everywhere": True, "refreshToken": STORED_TOKEN})
        self.assertGreaterEqual(int((self.dir / "signed-out-at").read_text()), before)
        self.assertEqual(self.run_program("--kovra-signout"), (0, "shared sign-in: signed out (no record)\n", ""))

    def test_an_answer_that_cannot_be_written_fails(self):
        keyring = self.s.keyring()
        keyring.store("other program", STORED, **ITEM)
        for option in ("--kovra-signin-state", "--kovra-signout"):
            with open("/dev/full", "w") as full:
                done = self.s.run([self.s.program_path(), option], env={"KOVRA_SIGNIN_DIR": str(self.dir)},
                                  timeout=20, capture_output=False, stdout=full, stderr=subprocess.PIPE)
            self.assertEqual((done.returncode, done.stderr),
                             (1, "shared sign-in: cannot write the answer (No space left on device)\n"), option)
        self.assertIsNone(keyring.lookup(**ITEM))  # signed out all the same

    def test_failed_sign_outs(self):
        keyring = self.s.keyring()
        keyring.store("other program", STORED, **ITEM)
        self.dir.mkdir()
        (self.dir / "device.lock").write_text("4242\n")
        self.assertEqual(self.run_program("--kovra-signout"), (2, "", "shared sign-in: sign-out failed (busy)\n"))
        self.assertEqual(keyring.lookup(**ITEM), STORED)
        (self.dir / "device.lock").unlink()
        keyring.stop()
        self.assertEqual(self.run_program("--kovra-signout"), (2, "", "shared sign-in: sign-out failed (no-vault)\n"))
        self.assertFalse((self.dir / "signed-out-at").exists())


if __name__ == "__main__":
    e2e.main()
