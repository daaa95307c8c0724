"""The sign-in jobs against a real Secret Service and the HTTPS platform stub: every outcome,
the one log line each writes, and what it leaves in the keyring, the lock and the platform."""

import json
import time

import kovra_e2e as e2e

Reply = e2e.Reply
ITEM = {"service": "ir.kovra.desktop.signin", "username": "shared", "target": "default"}
PREVIOUS = '{"v":1,"user_id":"before","refresh_token":"rt-previous-000000","updated_at":1}'
SESSION = {"user": {"id": "user-7"}, "token": "at-from-exchange-secret", "refreshToken": "rt-from-exchange-secret"}
TICKET = "tk-minted-ticket-secret-0001"


class Jobs(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.dir = self.s.runtime_dir / "signin"

    def job(self, *args, env=None, timeout=30):
        r = self.s.run([self.s.target("signin_jobs_probe"), *[str(a) for a in args]], env=env, timeout=timeout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = json.loads(r.stdout)
        out["log"] = r.stderr
        out["stdout"] = r.stdout
        return out

    def world(self, keyring=True, previous=True):
        self.keyring = self.s.keyring() if keyring else (self.s.bus() and None)
        self.stub = self.s.platform()
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
        self.stub.reply("/api/sso/client-session", Reply(200, SESSION))
        if keyring and previous:
            self.keyring.store("earlier", PREVIOUS, **ITEM, application="other")

    def stored(self):
        return self.keyring.lookup(**ITEM)

    def assert_quiet_about_secrets(self, out, *secrets):
        for secret in secrets:
            self.assertNotIn(secret, out["log"] + out["stdout"])

    def test_mint_writes_the_shared_record(self):
        self.world()
        out = self.job("mint", self.dir, "at-page-secret")
        self.assertEqual(out["ok"], True)
        self.assertEqual(out["log"], "[kovra-signin] mint: shared record written\n")
        mint = self.stub.wait_request(path="/api/sso/ticket")
        self.assertEqual(mint.header("Authorization"), "Bearer at-page-secret")
        exchange = self.stub.wait_request(path="/api/sso/client-session")
        self.assertEqual(exchange.json(), {"ticket": TICKET})
        record = json.loads(self.stored())
        self.assertEqual((record["v"], record["user_id"], record["refresh_token"]),
                         (1, "user-7", "rt-from-exchange-secret"))
        self.assertNotIn("at-from-exchange-secret", self.stored())
        self.assertAlmostEqual(record["updated_at"] / 1000, time.time(), delta=30)
        self.assertFalse((self.dir / "device.lock").exists())
        self.assert_quiet_about_secrets(out, "at-page-secret", TICKET, "at-from-exchange-secret",
                                        "rt-from-exchange-secret")

    def test_a_token_with_blanks_is_sent_as_given(self):
        self.world()
        self.assertEqual(self.job("mint", self.dir, " at-1 ")["ok"], True)
        self.assertEqual(self.stub.wait_request(path="/api/sso/ticket").header("Authorization"), "Bearer  at-1 ")

    def test_adopt_exchanges_the_given_ticket(self):
        self.world()
        out = self.job("adopt", self.dir, " tk-page-ticket-secret ")
        self.assertEqual(out["ok"], True)
        self.assertEqual(out["log"], "[kovra-signin] adopt: shared record written\n")
        self.assertEqual(self.stub.find(path="/api/sso/ticket"), [])
        self.assertEqual(self.stub.wait_request(path="/api/sso/client-session").json(),
                         {"ticket": " tk-page-ticket-secret "})
        self.assertEqual(json.loads(self.stored())["user_id"], "user-7")
        self.assert_quiet_about_secrets(out, "tk-page-ticket-secret", "at-from-exchange-secret",
                                        "rt-from-exchange-secret")

    def test_blank_credentials_send_nothing_and_take_no_lock(self):
        self.world()
        for job, word in (("mint", "bad-token"), ("adopt", "bad-ticket")):
            out = self.job(job, self.dir, " \t ")
            self.assertEqual((out["error"], out["log"]), (word, f"[kovra-signin] {job}: {word}\n"))
        self.assertEqual(self.stub.requests, [])
        self.assertFalse(self.dir.exists())
        self.assertEqual(self.stored(), PREVIOUS)

    def test_platform_failures_leave_the_record(self):
        self.world()
        html = Reply(200, "<html></html>", {"Content-Type": "text/html"})
        long_id = {**SESSION, "user": {"id": "u" * 65}}
        bad_token = {**SESSION, "refreshToken": "rt with blanks in it"}
        cases = (
            ("mint", "/api/sso/ticket", Reply(401, "expired"), "refused"),
            ("mint", "/api/sso/ticket", Reply(403, "no"), "refused"),
            ("adopt", "/api/sso/client-session", Reply(401, "used"), "refused"),
            ("mint", "/api/sso/ticket", Reply(500, "down"), "unavailable"),
            ("adopt", "/api/sso/client-session", Reply(404, "gone"), "unavailable"),
            ("mint", "/api/sso/ticket", Reply(drop=True), "unavailable"),
            ("mint", "/api/sso/ticket", Reply(200, {"ticket": "short"}), "bad-reply"),
            ("mint", "/api/sso/client-session", html, "bad-reply"),
            ("adopt", "/api/sso/client-session", Reply(200, {"user": "u", "token": "t", "refreshToken": "r"}),
             "bad-reply"),
            ("adopt", "/api/sso/client-session", Reply(200, long_id), "no-vault"),
            ("mint", "/api/sso/client-session", Reply(200, bad_token), "no-vault"),
        )
        for job, path, reply, word in cases:
            with self.subTest(job=job, path=path, status=reply.status, word=word):
                self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": TICKET}))
                self.stub.reply("/api/sso/client-session", Reply(200, SESSION))
                self.stub.reply(path, reply)
                out = self.job(job, self.dir, "credential-secret")
                self.assertEqual(out.get("error"), word)
                self.assertEqual(out["log"], f"[kovra-signin] {job}: {word}\n")
                self.assertEqual(self.stored(), PREVIOUS)
                self.assertFalse((self.dir / "device.lock").exists())

    def test_a_keyring_that_fails_the_store(self):
        self.world(keyring=False)
        out = self.job("mint", self.dir, "at-1")
        self.assertEqual((out["error"], out["log"]), ("no-vault", "[kovra-signin] mint: no-vault\n"))
        self.stub.wait_request(path="/api/sso/client-session")

    def test_every_job_is_busy_while_the_lock_is_held(self):
        self.world()
        self.dir.mkdir()
        (self.dir / "device.lock").write_text("4242\n")
        runs = [self.s.start([self.s.target("signin_jobs_probe"), *args], name=args[0])
                for args in (("mint", str(self.dir), "at-1"), ("adopt", str(self.dir), "tk-1"),
                             ("forget", str(self.dir)))]
        for run, name in zip(runs, ("mint", "adopt", "forget")):
            self.assertEqual(run.wait(timeout=10), 0, run.describe())
            out = json.loads(run.stdout)
            self.assertEqual(out["error"], "busy")
            self.assertGreaterEqual(out["elapsed_ms"], 3000)
            self.assertLess(out["elapsed_ms"], 3600)
            self.assertEqual(run.stderr, f"[kovra-signin] {name}: busy\n")
        self.assertEqual(self.stub.requests, [])
        self.assertEqual(self.stored(), PREVIOUS)
        self.assertFalse((self.dir / "signed-out-at").exists())

    def test_forget(self):
        self.world()
        out = self.job("forget", self.dir)
        self.assertEqual((out["ok"], out["log"]), (True, "[kovra-signin] forget: record removed\n"))
        self.assertEqual(self.stub.wait_request(path="/api/auth/logout").json(),
                         {"everywhere": True, "refreshToken": "rt-previous-000000"})
        self.assertIsNone(self.stored())
        self.assertTrue((self.dir / "signed-out-at").exists())
        self.assert_quiet_about_secrets(out, "rt-previous-000000")

        out = self.job("forget", self.dir)
        self.assertEqual((out["ok"], out["log"]), (False, "[kovra-signin] forget: no record\n"))

    def test_forget_without_a_keyring(self):
        self.world(keyring=False)
        out = self.job("forget", self.dir)
        self.assertEqual((out["error"], out["log"]), ("no-vault", "[kovra-signin] forget: no-vault\n"))
        self.assertFalse((self.dir / "signed-out-at").exists())

    def test_forget_shared_signin_follows_the_switch(self):
        self.world()
        env = {"KOVRA_SIGNIN_DIR": str(self.dir)}
        out = self.job("forget-shared", env={**env, "KOVRA_SHARED_SIGNIN": " 0 "})
        self.assertEqual((out["ok"], out["log"]), (False, ""))
        self.assertEqual(self.stored(), PREVIOUS)
        self.assertFalse(self.dir.exists())
        for on in ("", "00"):
            out = self.job("forget-shared", env={**env, "KOVRA_SHARED_SIGNIN": on})
            self.assertIn(out["log"], ("[kovra-signin] forget: record removed\n", "[kovra-signin] forget: no record\n"))
        self.assertIsNone(self.stored())

    def test_forget_shared_signin_uses_the_sign_in_directory(self):
        self.world(previous=False)
        out = self.job("forget-shared")
        self.assertEqual((out["ok"], out["log"]), (False, "[kovra-signin] forget: no record\n"))
        [made] = [p for p in self.s.runtime_dir.iterdir() if p.name.startswith("kovra-signin-")]
        self.assertTrue((made / "signed-out-at").exists())


if __name__ == "__main__":
    e2e.main()
