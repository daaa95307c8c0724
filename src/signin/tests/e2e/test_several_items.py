"""Several keyring items that match the shared record, as programs that each made their own leave
them: the real program reads the newest usable one, leaves one item when it stores, and signs out
with every distinct token among them."""

import json

import kovra_e2e as e2e

from common import ITEM, PANEL, page, plant, record, signin_log

Reply = e2e.Reply
OLD, NEW, THIRD = "rt-older-secret-00001", "rt-newer-secret-00002", "rt-third-secret-00003"
ROTATED = {"token": "at-refreshed-secret", "refreshToken": "rt-rotated-secret-0004"}


class SeveralItems(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()
        self.keyring = self.s.keyring()
        self.dir = self.s.runtime_dir / "signin"
        self.env = {"KOVRA_SIGNIN_DIR": self.dir}

    def option(self, arg):
        app = self.s.start_program(arg, env={**self.env, "DISPLAY": None})
        return app.wait(timeout=30), app.stdout, app.stderr

    def items(self):
        return [json.loads(i["secret"]) if i["secret"].startswith("{") else i["secret"]
                for i in self.keyring.search(**ITEM)]

    def test_state_and_sign_out_with_two_and_three_items(self):
        cases = (
            # items, oldest first; the tokens the platform hears of, newest first
            ((record("u-1", OLD), record("u-2", NEW)), [NEW, OLD]),
            ((record("u-1", OLD), "not a record"), [OLD]),
            ((record("u-1", OLD), record("u-2", NEW), record("u-3", OLD)), [OLD, NEW]),
            ((record("u-1", OLD), record("u-2", NEW), record("u-3", THIRD)), [THIRD, NEW, OLD]),
        )
        for items, tokens in cases:
            with self.subTest(items=items):
                for n, secret in enumerate(items):
                    plant(self.s, f"program-{n}", secret)
                self.assertEqual(self.option("--kovra-signin-state"), (0, "shared sign-in: signed in\n", ""))
                seen = len(self.stub.requests)
                self.assertEqual(self.option("--kovra-signout"),
                                 (0, "shared sign-in: signed out (record removed)\n", ""))
                logouts = [r.json() for r in self.stub.requests[seen:] if r.path == "/api/auth/logout"]
                self.assertEqual(logouts, [{"everywhere": True, "refreshToken": t} for t in tokens])
                self.assertEqual(self.keyring.search(**ITEM), [])
                self.assertEqual(self.option("--kovra-signin-state"), (0, "shared sign-in: signed out\n", ""))

    def test_start_up_redeems_the_newest_and_leaves_one_item(self):
        self.s.display()
        self.stub.page("/app/themes", page(name="panel"))
        self.stub.reply("/api/auth/refresh", Reply(200, ROTATED))
        plant(self.s, "program-0", record("u-old", OLD))
        plant(self.s, "program-1", record("u-new", NEW))
        plant(self.s, "program-2", "not a record")
        app = self.s.start_program(env=self.env)
        report = self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual(report["href"], PANEL)
        self.assertEqual(self.stub.wait_request(path="/api/auth/refresh").json(), {"refreshToken": NEW})
        [item] = self.items()
        self.assertEqual((item["user_id"], item["refresh_token"]), ("u-new", ROTATED["refreshToken"]))
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: shared session → ticket hand-off"])

    def test_a_mint_leaves_one_item(self):
        self.s.display()
        self.stub.reply("/api/auth/refresh", Reply(503, "down"))  # start-up leaves the items as they are
        self.stub.reply("/api/sso/client-session",
                        Reply(200, {"user": {"id": "u-minted"}, "token": "at-x", "refreshToken": THIRD}))
        self.stub.page("/app/themes", page("""
          out.mint = await settle(call('kovra_signin_mint', {access: 'at-page-secret'}));
          out.state = await settle(call('kovra_signin_state'));
        """, "panel"))
        plant(self.s, "program-0", record("u-old", OLD))
        plant(self.s, "program-1", record("u-new", NEW))
        app = self.s.start_program(env=self.env)
        report = self.stub.wait_report(alive=app, timeout=20)
        self.assertEqual((report["mint"], report["state"]), ({"ok": True}, {"ok": {"signed_in": True}}))
        [item] = self.items()
        self.assertEqual((item["user_id"], item["refresh_token"]), ("u-minted", THIRD))
        self.assertEqual(signin_log(app.stderr), ["[kovra-signin] start: own sign-in (offline)",
                                                  "[kovra-signin] mint: shared record written"])


if __name__ == "__main__":
    e2e.main()
