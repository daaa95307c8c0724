"""The shared record in a real Secret Service: the library's own cases, what another program
sees of the item, and signing out everywhere against the keyring and the platform stub."""

import json
import os
import subprocess
import time

import kovra_e2e as e2e
from gtest_cases import run_each_case
from probe import probe

ITEM = {"service": "ir.kovra.desktop.signin", "username": "shared", "target": "default"}
TOKEN = "rt-0123456789abcdef"


class Vault(e2e.TestCase):
    def test_with_the_secret_service(self):
        run_each_case(self, "shared_signin_vault_tests", "Vault.*", lambda s: s.keyring())

    def test_without_a_secret_service(self):
        run_each_case(self, "shared_signin_vault_tests", "NoService.*", lambda s: s.bus())

    def test_another_program_sees_the_item(self):
        keyring = self.s.keyring()
        text = probe(self.s, "store-record", "user-1", TOKEN)["text"]
        [item] = keyring.search(service=ITEM["service"])
        self.assertEqual(item["attributes"], {**ITEM, "application": item["attributes"].get("application")})
        self.assertTrue(item["attributes"]["application"])
        self.assertRegex(item["label"], r"^shared@ir\.kovra\.desktop\.signin:default \(.+\)$")
        self.assertEqual(keyring.lookup(**ITEM), text)

    def test_a_record_another_program_stored_is_read(self):
        keyring = self.s.keyring()
        stored = json.dumps({"refresh_token": TOKEN, "user_id": "u-9", "v": 1, "updated_at": 5})
        keyring.store("their item", stored, **ITEM, application="theirs")
        out = probe(self.s, "read")
        self.assertEqual(out["record"], {"v": 1, "user_id": "u-9", "refresh_token": TOKEN, "updated_at": 5})
        self.assertEqual(out["text"], f'{{"v":1,"user_id":"u-9","refresh_token":"{TOKEN}","updated_at":5}}')


class SignOutEverywhere(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.dir = self.s.runtime_dir / "signin"

    def marker(self):
        path = self.dir / "signed-out-at"
        return int(path.read_text()) if path.exists() else None

    def test_with_a_record(self):
        keyring, stub = self.s.keyring(), self.s.platform()
        probe(self.s, "store-record", "user-1", TOKEN)
        before = int(time.time() * 1000)
        self.assertTrue(probe(self.s, "sign-out", self.dir)["removed"])
        [logout] = stub.find(path="/api/auth/logout")
        self.assertEqual(logout.body, f'{{"everywhere":true,"refreshToken":"{TOKEN}"}}'.encode())
        self.assertEqual(keyring.search(**ITEM), [])
        self.assertGreaterEqual(self.marker(), before)
        self.assertFalse((self.dir / "device.lock").exists())

    def plant(self, application, secret):
        """An item another program left beside ours: the same lookup, a marker of its own. The
        Secret Service keeps whole seconds, so each one planted is newer than the one before."""
        pairs = [x for kv in {**ITEM, "application": application}.items() for x in kv]
        subprocess.run(["secret-tool", "store", f"--label={application}", *pairs],
                       input=secret.encode() if isinstance(secret, str) else secret,
                       env=self.s.env, check=True, timeout=10, capture_output=True)
        time.sleep(1.1)

    def count_items(self):
        """How many items match, read as bytes: a secret may not be text."""
        pairs = [x for kv in ITEM.items() for x in kv]
        r = subprocess.run(["secret-tool", "search", "--all", "--unlock", *pairs], env=self.s.env,
                           capture_output=True, timeout=10)
        return (r.stdout + r.stderr).count(b"\n[/")  + (r.stdout + r.stderr).startswith(b"[/")

    def record(self, user, token):
        return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": 1})

    def test_with_several_items(self):
        keyring, stub = self.s.keyring(), self.s.platform()
        other = "rt-other-token-0000001"
        cases = (
            # items, oldest first; the tokens the platform hears of
            ((self.record("u-1", TOKEN), self.record("u-2", other)), [other, TOKEN]),
            ((self.record("u-1", TOKEN), "garbage", self.record("u-3", TOKEN)), [TOKEN]),
            ((self.record("u-1", TOKEN), b"\xff\xfe", self.record("u-2", other)), [other, TOKEN]),
        )
        for items, tokens in cases:
            with self.subTest(items=items):
                for n, secret in enumerate(items):
                    self.plant(f"program-{n}", secret)
                self.assertEqual(self.count_items(), len(items))
                seen = len(stub.requests)
                self.assertTrue(probe(self.s, "sign-out", self.dir)["removed"])
                logouts = [r.json() for r in stub.requests[seen:] if r.path == "/api/auth/logout"]
                self.assertEqual(logouts, [{"everywhere": True, "refreshToken": t} for t in tokens])
                self.assertEqual(self.count_items(), 0)
                self.assertIsNotNone(self.marker())

    def test_with_a_secret_that_is_not_text(self):
        keyring, stub = self.s.keyring(), self.s.platform()
        self.plant("program", b"\xff\xfe")
        self.assertEqual(probe(self.s, "read")["vault_error"], "the stored secret is not UTF-8 text")
        self.assertFalse(probe(self.s, "sign-out", self.dir)["removed"])
        self.assertEqual(stub.find(path="/api/auth/logout"), [])
        self.assertEqual(self.count_items(), 0)
        self.assertIsNotNone(self.marker())

    def test_with_no_record(self):
        self.s.keyring()
        stub = self.s.platform()
        self.assertFalse(probe(self.s, "sign-out", self.dir)["removed"])
        self.assertEqual(stub.find(path="/api/auth/logout"), [])
        self.assertIsNotNone(self.marker())
        first = self.marker()
        self.assertFalse(probe(self.s, "sign-out", self.dir)["removed"])
        self.assertGreater(self.marker(), first)

    def test_with_an_unusable_secret(self):
        keyring, stub = self.s.keyring(), self.s.platform()
        probe(self.s, "store", "garbage")
        self.assertFalse(probe(self.s, "sign-out", self.dir)["removed"])
        self.assertEqual(stub.find(path="/api/auth/logout"), [])
        self.assertEqual(keyring.search(**ITEM), [])
        self.assertIsNotNone(self.marker())

    def test_with_the_platform_unreachable(self):
        keyring = self.s.keyring()
        probe(self.s, "store-record", "user-1", TOKEN)
        self.assertTrue(probe(self.s, "sign-out", self.dir)["removed"])
        self.assertEqual(keyring.search(**ITEM), [])
        self.assertIsNotNone(self.marker())

    def test_while_the_lock_is_held_elsewhere(self):
        keyring, stub = self.s.keyring(), self.s.platform()
        probe(self.s, "store-record", "user-1", TOKEN)
        self.dir.mkdir()
        (self.dir / "device.lock").write_text("4242\n")
        out = probe(self.s, "sign-out", self.dir)
        self.assertEqual(out["error"], "busy")
        self.assertGreaterEqual(out["elapsed_ms"], 3000)
        self.assertLess(out["elapsed_ms"], 3500)
        self.assertEqual(len(keyring.search(**ITEM)), 1)
        self.assertIsNone(self.marker())
        self.assertEqual(stub.requests, [])

    def test_without_a_secret_service(self):
        self.s.bus()
        stub = self.s.platform()
        self.assertEqual(probe(self.s, "sign-out", self.dir)["error"], "no-vault")
        self.assertIsNone(self.marker())
        self.assertEqual(stub.requests, [])
        self.assertFalse((self.dir / "device.lock").exists())


if __name__ == "__main__":
    e2e.main()
