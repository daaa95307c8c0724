"""The page's sign-in commands in the real program: what the own page may do, the "no" for
every other page and window, both forgets, the switch, and the watcher that follows a sign-out
made by another process."""

import json
import time

import kovra_e2e as e2e

from common import ITEM, ORIGIN, PANEL, STORED, STORED_TOKEN, page, signin_log

Reply = e2e.Reply
SECRETS = ("at-page-secret", "tk-page-ticket-secret", STORED_TOKEN)
GUARDED = ("kovra_signin_state", "kovra_signin_mint", "kovra_signin_share", "kovra_signin_forget_here")
ARGS = "{access: 'at-page-secret', ticket: 'tk-page-ticket-secret'}"
CALL_GUARDED = f"for (const c of {list(GUARDED)!r}) out[c] = await settle(call(c, {ARGS}));"
SET_COOKIE = "document.cookie = 'kv=1; max-age=3600; path=/';"
# Reports what it has, then the answer of forget_here, which may come as the page is replaced.
FORGET_HERE = """
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
  out.forgot = await settle(call('kovra_signin_forget_here'));
  out.from = 'answer';
  fetch('/report', {method: 'POST', body: JSON.stringify(out), keepalive: true});
  await sleep(10000);
"""
ELSEWHERE = "[kovra-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def html(content):
    return Reply(200, content, {"Content-Type": "text/html; charset=utf-8"})


class SigninCommands(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()
        # The stored record stays as the test put it: the start-up hand-off finds the platform down.
        self.stub.reply("/api/auth/refresh", Reply(503, "down"))
        self.keyring = self.s.keyring()
        self.x = self.s.display()
        self.dir = self.s.runtime_dir / "signin"

    def start(self, record=None, env=None, args=()):
        if record:
            self.keyring.store("other program", record, **ITEM, application="other")
        self.app = self.s.start_program(*args, env={"KOVRA_SIGNIN_DIR": self.dir, **(env or {})})

    def report(self, name, count=1, timeout=20):
        return self.stub.wait_report(where=lambda r: r.get("from") == name, count=count, timeout=timeout,
                                     alive=self.app)

    def reports(self, name):
        return [r for r in self.stub.reports if r.get("from") == name]

    def log(self):
        return signin_log(self.app.stderr)

    def assert_quiet(self):
        for secret in SECRETS:
            self.assertNotIn(secret, self.app.stdout + self.app.stderr)

    def test_the_own_page_mints_shares_and_asks(self):
        self.stub.page("/app/themes", page("""
          out.before = await settle(call('kovra_signin_state'));
          out.noAccess = await settle(call('kovra_signin_mint', {}));
          out.mint = await settle(call('kovra_signin_mint', {access: 'at-page-secret'}));
          out.after = await settle(call('kovra_signin_state', {extra: 1}));
          out.share = await settle(call('kovra_signin_share', {ticket: 'tk-page-ticket-secret'}));
          out.blank = await settle(call('kovra_signin_share', {ticket: ' \\t '}));
          out.number = await settle(call('kovra_signin_share', {ticket: 5}));
        """, "panel"))
        self.start()
        r = self.report("panel")
        self.assertEqual(r["before"], {"ok": {"signed_in": False}})
        self.assertEqual(r["noAccess"], {"err": "invalid argument `access` of command kovra_signin_mint: "
                                                "missing required key"})
        self.assertEqual(r["mint"], {"ok": True})
        self.assertEqual(r["after"], {"ok": {"signed_in": True}})
        self.assertEqual(r["share"], {"ok": True})
        self.assertEqual(r["blank"], {"err": "bad-ticket"})
        self.assertIn("`ticket`", r["number"]["err"])

        self.assertEqual(self.stub.wait_request(path="/api/sso/ticket").header("Authorization"),
                         "Bearer at-page-secret")
        exchanges = [q.json() for q in self.stub.find(path="/api/sso/client-session")]
        self.assertEqual(exchanges[1:], [{"ticket": "tk-page-ticket-secret"}])
        self.assertEqual(json.loads(self.keyring.lookup(**ITEM))["user_id"], "user-1")
        self.assertEqual(self.log(), ["[kovra-signin] start: own sign-in (no-record)",
                                      "[kovra-signin] mint: shared record written",
                                      "[kovra-signin] adopt: shared record written",
                                      "[kovra-signin] adopt: bad-ticket"])
        self.assert_quiet()

    def test_other_windows_and_pages_get_no_and_forget_signs_out_all_the_same(self):
        # The panel opens a second window; once the watcher has shown it again, it leaves the host.
        self.stub.reply("/app/themes", html(page(SET_COOKIE + """
            out.open = await settle(call('kovra_open_window', {url: location.origin + '/app/second',
                                                              label: 'private-second'}));""", "panel")),
                        html(page("setTimeout(() => location.href = 'https://app.kovra.test/foreign', 100);",
                                  "panel")))
        self.stub.page("/app/second", page(CALL_GUARDED + "out.forget = await settle(call('kovra_signin_forget'));",
                                           "second"))
        self.stub.page("/foreign", page(CALL_GUARDED + "out.noAccess = await settle(call('kovra_signin_mint', {}));",
                                        "foreign"), host="app.kovra.test")
        self.start(record=STORED)
        self.assertEqual(self.report("panel")["open"], {"ok": None})

        second = self.report("second")
        for command in GUARDED:
            self.assertEqual(second[command], {"err": "no"}, command)
        # No own-page check: the sign-out happens, and its marker is news to this program too.
        self.assertEqual(second["forget"], {"ok": True})
        self.assertIsNone(self.keyring.lookup(**ITEM))
        self.assertEqual(self.stub.wait_request(path="/api/auth/logout").json(),
                         {"everywhere": True, "refreshToken": STORED_TOKEN})
        panel = self.report("panel", count=2, timeout=10)
        self.assertEqual((panel["href"], panel["cookie"]), (PANEL, ""))
        self.assertEqual(self.log().count(ELSEWHERE), 1)

        foreign = self.report("foreign")
        self.assertEqual(foreign["href"], e2e.SECOND_ORIGIN + "/foreign")
        for command in GUARDED:
            self.assertEqual(foreign[command], {"err": "no"}, command)
        # The arguments are read before the page is judged.
        self.assertIn("`access`", foreign["noAccess"]["err"])
        self.assertEqual(self.stub.find(path="/api/sso/ticket"), [])
        self.assertEqual(self.stub.find(path="/api/sso/client-session"), [])
        self.assert_quiet()

    def test_forget_here_clears_this_page_and_shows_the_panel(self):
        self.stub.page("/app/other", page(SET_COOKIE + FORGET_HERE, "other"))
        self.stub.page("/app/themes", page("", "panel"))
        self.start(record=STORED, args=(ORIGIN + "/app/other",))
        self.assertEqual(self.report("other")["cookie"], "")
        panel = self.report("panel")
        # The built-in panel address, whatever the start address; and no cookie of before.
        self.assertEqual((panel["href"], panel["panel"], panel["cookie"]), (PANEL, ORIGIN + "/app/other", ""))
        self.assertEqual(self.report("answer")["forgot"], {"ok": True})
        self.assertIsNone(self.keyring.lookup(**ITEM))
        self.assertTrue((self.dir / "signed-out-at").exists())
        time.sleep(2)  # longer than the watcher's pause: it must not clear again for this sign-out
        self.assertEqual(self.log(), ["[kovra-signin] start: own sign-in (offline)",
                                      "[kovra-signin] forget: record removed",
                                      "[kovra-signin] forget: this app clears its cookies now"])
        self.assertEqual(len(self.reports("panel")), 1)
        self.assert_quiet()

    def test_a_held_lock_fails_forget_here_but_not_the_state(self):
        self.stub.page("/app/themes", page(SET_COOKIE + """
          const asked = performance.now();
          out.state = await settle(call('kovra_signin_state'));
          out.stateMs = performance.now() - asked;
        """ + FORGET_HERE, "panel"))
        self.dir.mkdir()
        (self.dir / "device.lock").write_text("4242\n")
        self.start(record=STORED)
        answer = self.report("answer", timeout=30)
        self.assertEqual(answer["state"], {"ok": {"signed_in": True}})
        self.assertLess(answer["stateMs"], 1000)  # the state takes no lock
        self.assertEqual(answer["forgot"], {"err": "busy"})
        self.assertEqual(len(self.reports("panel")), 1)
        self.assertEqual(self.keyring.lookup(**ITEM), STORED)
        self.assertEqual(self.log(), ["[kovra-signin] start: own sign-in (busy)", "[kovra-signin] forget: busy"])

    def test_switched_off(self):
        self.stub.page("/app/other", page(SET_COOKIE + """
          for (const c of ['kovra_signin_state', 'kovra_signin_mint', 'kovra_signin_share', 'kovra_signin_forget'])
            out[c] = await settle(call(c, """ + ARGS + "));" + FORGET_HERE, "other"))
        self.stub.page("/app/themes", page("", "panel"))
        self.start(record=STORED, env={"KOVRA_SHARED_SIGNIN": "0"}, args=(ORIGIN + "/app/other",))
        other = self.report("other")
        self.assertEqual(other["kovra_signin_state"], {"ok": {"signed_in": False}})
        for command in ("kovra_signin_mint", "kovra_signin_share", "kovra_signin_forget"):
            self.assertEqual(other[command], {"ok": False}, command)
        self.assertEqual(self.report("panel")["cookie"], "")
        self.assertEqual(self.report("answer")["forgot"], {"ok": False})
        self.assertEqual(self.log(), ["[kovra-signin] start: off",
                                      "[kovra-signin] forget: this app clears its cookies now"])
        self.assertEqual(self.keyring.lookup(**ITEM), STORED)
        self.assertEqual([q for q in self.stub.requests if q.path.startswith("/api/")], [])

        # Nothing watches while switched off.
        signout = self.s.run([self.s.program_path(), "--kovra-signout"], env={"KOVRA_SIGNIN_DIR": str(self.dir)})
        self.assertEqual(signout.returncode, 0, signout.stderr)
        time.sleep(2)
        self.assertEqual(len(self.reports("panel")), 1)
        self.assertNotIn(ELSEWHERE, self.log())


class Watcher(e2e.TestCase):
    def test_a_sign_out_in_another_process_reloads_the_start_address(self):
        stub = self.s.platform()
        self.s.keyring()
        self.s.display()
        signin_dir = self.s.runtime_dir / "signin"
        signin_dir.mkdir()
        (signin_dir / "signed-out-at").write_text(f"{int(time.time() * 1000)}\n")  # from before this start
        start = ORIGIN + "/app/other?x=1"
        stub.page("/app/other", page("if (!document.cookie) { " + SET_COOKIE +
                                     " setTimeout(() => location.href = '/app/third', 100); }", "other"))
        stub.page("/app/third", page("", "third"))
        env = {"KOVRA_SIGNIN_DIR": str(signin_dir)}
        app = self.s.start_program(start, env=env)

        def report(name, count=1):
            return stub.wait_report(where=lambda r: r.get("from") == name, count=count, alive=app, timeout=20)

        def quiet_for(seconds):
            seen = len(stub.reports)
            time.sleep(seconds)
            self.assertEqual(stub.reports[seen:], [])

        self.assertEqual(report("third")["cookie"], "kv=1")
        quiet_for(2)  # the marker from before the start is no news
        (signin_dir / "signed-out-at").write_text("5\n")
        quiet_for(2)  # nor is an older one

        signout = self.s.run([self.s.program_path(), "--kovra-signout"], env=env)
        self.assertEqual(signout.stdout, "shared sign-in: signed out (no record)\n")
        again = report("other", count=2)
        self.assertEqual((again["href"], again["cookie"]), (start, ""))
        self.assertEqual(signin_log(app.stderr).count(ELSEWHERE), 1)


if __name__ == "__main__":
    e2e.main()
