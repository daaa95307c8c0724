"""The platform stub over real HTTPS: curl verifies it with the system's own trust store."""

import json
import socket
import time

import kovra_e2e as e2e


class Platform(e2e.TestCase):
    def curl(self, *args):
        return self.s.run(["curl", "-sS", "--max-time", "5", *args])

    def test_host_names_resolve_to_loopback(self):
        for host in ("www.kovra.test", "app.kovra.test", "kovra.test"):
            self.assertEqual(socket.gethostbyname(host), "127.0.0.1")

    def test_pages_are_served_with_verified_tls(self):
        stub = self.s.platform(pages=e2e.here(__file__) / "pages")
        r = self.curl("-w", "\n%{http_code} %{ssl_verify_result}", "https://www.kovra.test/")
        self.assertEqual(r.returncode, 0, r.stderr)
        body, status = r.stdout.rsplit("\n", 1)
        self.assertEqual(status, "200 0")
        self.assertIn("harness index page", body)
        self.assertEqual(stub.wait_request(path="/").host, "www.kovra.test")
        r = self.curl("-o", "/dev/null", "-w", "%{http_code}", "https://app.kovra.test/probe")
        self.assertEqual(r.stdout, "200", r.stderr)

    def test_untrusted_certificate_is_refused(self):
        stub = self.s.platform(untrusted=True)
        r = self.curl("https://www.kovra.test/")
        self.assertEqual(r.returncode, 60, r.stderr)  # peer certificate cannot be authenticated
        # The client gives up first; the stub records the refused handshake as its own side ends.
        e2e.wait_until(lambda: stub.tls_failures, 10, "the stub to see the refused handshake")
        self.assertFalse(stub.requests)

    def test_signin_defaults_and_scripted_replies(self):
        stub = self.s.platform()
        r = self.curl("-X", "POST", "-H", "Authorization: Bearer at-1", "--json", '{"panel":"x"}',
                      "https://www.kovra.test/api/sso/ticket")
        self.assertGreaterEqual(len(json.loads(r.stdout)["ticket"]), 16)
        got = stub.wait_request(path="/api/sso/ticket")
        self.assertEqual((got.method, got.header("authorization"), got.json()),
                         ("POST", "Bearer at-1", {"panel": "x"}))

        stub.reply("/api/auth/refresh", e2e.Reply(401, {"error": "expired"}),
                   e2e.Reply(200, {"token": "t2", "refreshToken": "r2"}, delay=0.3))
        codes = []
        for _ in range(3):
            started = time.monotonic()
            r = self.curl("-o", "/dev/null", "-w", "%{http_code}", "--json", "{}",
                          "https://www.kovra.test/api/auth/refresh")
            codes.append((r.stdout, time.monotonic() - started >= 0.3))
        self.assertEqual(codes, [("401", False), ("200", True), ("200", True)])

        stub.reply("/api/sso/client-session", e2e.Reply(drop=True))
        r = self.curl("--json", "{}", "https://www.kovra.test/api/sso/client-session")
        self.assertNotEqual(r.returncode, 0)

        self.curl("-H", "Transfer-Encoding: chunked", "--data-binary", "streamed body",
                  "https://www.kovra.test/upload")
        self.assertEqual(stub.wait_request(path="/upload").body, b"streamed body")

        stub.handle("/echo", lambda req: e2e.Reply(200, {"query": req.query}))
        r = self.curl("https://www.kovra.test/echo?a=1&b=%2F")
        self.assertEqual(json.loads(r.stdout), {"query": {"a": "1", "b": "/"}})

    def test_handoff_redirects_to_next_path_only(self):
        self.s.platform()
        for next_path, location in (("%2Fapp%2Fthemes%3Fx%3D1", "/app/themes?x=1"),
                                    ("https%3A%2F%2Fevil.example%2F", "/"),
                                    ("%2F%2Fevil.example", "/")):
            r = self.curl("-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                          f"https://www.kovra.test/api/sso/session?ticket=t&next={next_path}")
            self.assertEqual(r.stdout, f"302 https://www.kovra.test{location}")

    def test_reports_and_waiting(self):
        stub = self.s.platform()
        self.s.start(["sh", "-c", "sleep 0.2; curl -sS --json '{\"step\": 2}' "
                      "https://app.kovra.test/report"])
        self.assertEqual(stub.wait_report(where=lambda r: r.get("step") == 2), {"step": 2})
        with self.assertRaises(TimeoutError) as caught:
            stub.wait_request(path="/never", timeout=0.2)
        self.assertIn("/report", str(caught.exception))


if __name__ == "__main__":
    e2e.main()
