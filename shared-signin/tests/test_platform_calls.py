"""The platform's sign-in calls over real HTTPS to the platform stub: what each request carries,
byte for byte, and how every kind of reply is classified."""

import kovra_e2e as e2e
from probe import probe

Reply = e2e.Reply
HTML = Reply(200, "<!doctype html><title>sign in</title>", {"Content-Type": "text/html"})
JSON = "application/json"
AGENT = "KovraDesktop-Signin/0.1.0"


class Requests(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()

    def only_request(self, path):
        [request] = self.stub.find(path=path)
        return request

    def test_mint_carries_the_bearer_token_and_the_panel(self):
        out = probe(self.s, "mint", "at-1.x_y")
        self.assertGreaterEqual(len(out["ticket"]), 16)
        r = self.only_request("/api/sso/ticket")
        self.assertEqual((r.method, r.target, r.host), ("POST", "/api/sso/ticket", "www.kovra.test"))
        self.assertEqual(r.body, b'{"panel":"zimo-desktop"}')
        self.assertEqual(r.header("Authorization"), "Bearer at-1.x_y")
        self.assertEqual(r.header("Content-Type"), JSON)
        self.assertEqual(r.header("User-Agent"), AGENT)
        self.assertIsNone(r.header("Expect"))

    def test_an_access_token_goes_unchanged_or_not_at_all(self):
        probe(self.s, "mint", "  at with blanks\t")
        self.assertEqual(self.only_request("/api/sso/ticket").header("Authorization"), "Bearer   at with blanks\t")
        for bad in ("at\nInjected: 1", "at\r", "at\x7f"):
            self.assertEqual(probe(self.s, "mint", bad)["error"], "Unavailable")
        self.assertEqual(len(self.stub.find(path="/api/sso/ticket")), 1)

    def test_exchange_refresh_and_logout_bodies(self):
        out = probe(self.s, "exchange", "tk-0123456789abcdef")
        self.assertEqual(out["user_id"], "user-1")
        r = self.only_request("/api/sso/client-session")
        self.assertEqual((r.method, r.body), ("POST", b'{"ticket":"tk-0123456789abcdef"}'))
        self.assertIsNone(r.header("Authorization"))
        self.assertEqual((r.header("Content-Type"), r.header("User-Agent")), (JSON, AGENT))

        out = probe(self.s, "refresh", "rt-0123456789abcdef")
        self.assertTrue(out["access_token"] and out["refresh_token"])
        r = self.only_request("/api/auth/refresh")
        self.assertEqual((r.method, r.body), ("POST", b'{"refreshToken":"rt-0123456789abcdef"}'))
        self.assertIsNone(r.header("Authorization"))

        self.stub.reply("/api/auth/logout", Reply(500, "down"))
        self.assertTrue(probe(self.s, "logout", "rt-0123456789abcdef")["ok"])
        r = self.only_request("/api/auth/logout")
        self.assertEqual((r.method, r.body), ("POST", b'{"everywhere":true,"refreshToken":"rt-0123456789abcdef"}'))
        self.assertEqual(r.header("Content-Type"), JSON)

    def test_json_escaping_in_bodies(self):
        probe(self.s, "exchange", 'a"b\\c\u00e9\x01')
        self.assertEqual(self.only_request("/api/sso/client-session").body,
                         b'{"ticket":"a\\"b\\\\c\xc3\xa9\\u0001"}')


class Replies(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()

    def outcome(self, command, path, reply, arg="x" * 20):
        self.stub.reply(path, reply)
        return probe(self.s, command, arg).get("error", "ok")

    def test_status_and_body_classification(self):
        for command, path in (("mint", "/api/sso/ticket"), ("exchange", "/api/sso/client-session")):
            for reply, kind in ((Reply(401, {"ticket": "t" * 20}), "Refused"),
                                (Reply(403, "no"), "Refused"),
                                (Reply(404, "missing"), "Unavailable"),
                                (Reply(500, "down"), "Unavailable"),
                                (Reply(302, b"", {"Location": "/elsewhere"}), "Unavailable"),
                                (HTML, "BadReply"),
                                (Reply(200, b"{\"ticket\": "), "BadReply"),
                                (Reply(200, [1, 2]), "BadReply")):
                with self.subTest(command=command, status=reply.status, body=reply.body):
                    self.assertEqual(self.outcome(command, path, reply), kind)
        for reply, kind in ((Reply(401, "expired"), "Refused"), (Reply(403, ""), "Refused"),
                            (Reply(404, ""), "Unavailable"), (Reply(500, ""), "Unavailable"),
                            (HTML, "BadReply"), (Reply(200, {"token": "t"}), "BadReply"),
                            (Reply(200, {"token": 1, "refreshToken": "r"}), "BadReply"),
                            (Reply(200, {"token": "t", "refreshToken": "r"}), "ok")):
            with self.subTest(command="refresh", status=reply.status, body=reply.body):
                self.assertEqual(self.outcome("refresh", "/api/auth/refresh", reply), kind)

    def test_ticket_must_be_text_of_sixteen_bytes(self):
        for body, kind in (({"ticket": "t" * 15}, "BadReply"), ({"ticket": "t" * 16}, "ok"),
                           ({"ticket": "\u00e9" * 8}, "ok"), ({"ticket": 1234567890123456789}, "BadReply"),
                           ({}, "BadReply"), ("t" * 20, "BadReply")):
            with self.subTest(body=body):
                self.assertEqual(self.outcome("mint", "/api/sso/ticket", Reply(200, body)), kind)
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": "t" * 16}))
        self.assertEqual(probe(self.s, "mint", "at")["ticket"], "t" * 16)

    def test_exchange_reply_fields(self):
        good = {"user": {"id": "u-1"}, "token": "at", "refreshToken": "rt"}
        for body, kind in ((good, "ok"),
                           ({**good, "user": "u-1"}, "BadReply"),
                           ({**good, "user": {"id": ""}}, "BadReply"),
                           ({**good, "user": {"id": 7}}, "BadReply"),
                           ({**good, "user": {}}, "BadReply"),
                           ({**good, "token": None}, "BadReply"),
                           ({k: v for k, v in good.items() if k != "refreshToken"}, "BadReply"),
                           ({**good, "refreshToken": ["rt"]}, "BadReply")):
            with self.subTest(body=body):
                self.assertEqual(self.outcome("exchange", "/api/sso/client-session", Reply(200, body)), kind)
        self.stub.reply("/api/sso/client-session", Reply(200, {**good, "user": {"id": "u 1", "x": 1}}))
        out = probe(self.s, "exchange", "t" * 16)
        self.assertEqual((out["user_id"], out["access_token"], out["refresh_token"]), ("u 1", "at", "rt"))

    def test_no_reply_is_unavailable(self):
        self.stub.reply("/api/sso/ticket", Reply(drop=True))
        self.assertEqual(probe(self.s, "mint", "at")["error"], "Unavailable")
        self.stub.reply("/api/auth/refresh", Reply(drop=True))
        self.assertEqual(probe(self.s, "refresh", "rt")["error"], "NotSent")

    def test_a_reply_held_back_past_the_time_out(self):
        self.stub.reply("/api/sso/ticket", Reply(200, {"ticket": "t" * 20}, delay=12))
        out = probe(self.s, "mint", "at")
        self.assertEqual(out["error"], "Unavailable")
        self.assertGreaterEqual(out["elapsed_ms"], 8000)
        self.assertLess(out["elapsed_ms"], 9500)


class NoPlatform(e2e.TestCase):
    def test_nothing_listening(self):
        self.assertEqual(probe(self.s, "mint", "at")["error"], "Unavailable")
        self.assertEqual(probe(self.s, "exchange", "t" * 16)["error"], "Unavailable")
        self.assertEqual(probe(self.s, "refresh", "rt")["error"], "NotSent")
        self.assertTrue(probe(self.s, "logout", "rt")["ok"])

    def test_an_untrusted_certificate(self):
        stub = self.s.platform(untrusted=True)
        self.assertEqual(probe(self.s, "mint", "at")["error"], "Unavailable")
        self.assertEqual(probe(self.s, "refresh", "rt")["error"], "NotSent")
        # The client gives up first; the stub records the refused handshake as its own side ends.
        e2e.wait_until(lambda: stub.tls_failures, 10, "the stub to see the refused handshake")
        self.assertFalse(stub.requests)


if __name__ == "__main__":
    e2e.main()
