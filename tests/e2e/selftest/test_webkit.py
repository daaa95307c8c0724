"""WebKitGTK inside the isolation: it trusts the test platform with verification on, follows
the platform's redirects, and its pages can report back."""

import kovra_e2e as e2e


class WebKit(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.probe = self.s.target("kovra_e2e_webkit_probe")
        self.x = self.s.display()

    def load(self, address):
        return self.s.start([self.probe, address], name="webkit-probe")

    def test_page_loads_and_reports_from_both_hosts(self):
        stub = self.s.platform(pages=e2e.here(__file__) / "pages")
        probe = self.load("https://www.kovra.test/webkit")
        report = stub.wait_report(timeout=30, alive=probe)
        self.assertEqual((report["href"], report["secure"]), ("https://www.kovra.test/webkit", True))
        self.assertEqual(self.x.wait_window(pid=probe.pid).title, "webkit-probe")
        self.assertTrue(probe.running, probe.describe())

        probe = self.load("https://app.kovra.test/webkit")
        report = stub.wait_report(count=2, timeout=30, alive=probe)
        self.assertEqual(report["href"], "https://app.kovra.test/webkit")

    def test_handoff_redirect_lands_on_the_next_page(self):
        stub = self.s.platform(pages=e2e.here(__file__) / "pages")
        probe = self.load("https://www.kovra.test/api/sso/session?ticket=tk-1&next=%2Fwebkit%3Fa%3D1")
        self.assertEqual(stub.wait_report(timeout=30, alive=probe)["href"], "https://www.kovra.test/webkit?a=1")
        self.assertEqual(stub.requests[0].query, {"ticket": "tk-1", "next": "/webkit?a=1"})

    def test_untrusted_certificate_fails_the_load(self):
        stub = self.s.platform(untrusted=True)
        probe = self.load("https://www.kovra.test/webkit")
        self.assertEqual(probe.wait(timeout=30), 3, probe.describe())
        self.assertFalse(stub.requests)


if __name__ == "__main__":
    e2e.main()
