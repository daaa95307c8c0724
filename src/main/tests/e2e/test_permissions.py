"""The main web view's media settings and permission policy with the real program: location and
media are granted only while the main window shows a page on the start address's host, and
notifications never. Without a location service here, a granted location request fails as
unavailable and a refused one as denied. (Camera requests need a capture device; the policy's
answer to them is shown in a web view with WebKit's mock devices, in webview_policy_live_test.)"""

import kovra_e2e as e2e

# Where the main window goes next from each page; the last one opens a further window.
PROBE = """<!doctype html><html><body><script>
const here = location.host + location.pathname;
const out = {from: here};
const next = {'www.kovra.test/app/themes': 'https://www.kovra.test:8443/probe',
              'www.kovra.test:8443/probe': 'https://app.kovra.test/probe'}[here];
(async () => {
  out.geo = await new Promise(r => navigator.geolocation.getCurrentPosition(
      () => r('position'), e => r(e.code === e.PERMISSION_DENIED ? 'denied' : 'allowed'), {timeout: 5000}));
  out.notification = await Notification.requestPermission();
  if (here === 'app.kovra.test/probe')
    out.open = await window.__WSHELL__.invoke('kovra_open_window', {url: 'https://www.kovra.test/further',
                                                                   label: 'private-further'});
})().catch(e => out.thrown = String(e))
  .then(() => fetch('/report', {method: 'POST', body: JSON.stringify(out)}))
  .then(() => { if (next) location.href = next; });
</script></body></html>"""


class Permissions(e2e.TestCase):
    def test_granted_on_the_start_host_only(self):
        stub = self.s.platform()
        other_port = self.s.platform(port=8443)
        for platform in (stub, other_port):
            for path in ("/app/themes", "/probe", "/further"):
                platform.page(path, PROBE)
        self.s.display()
        app = self.s.start_program(env={"KOVRA_SHARED_SIGNIN": "0"})

        def report(platform, where):
            return platform.wait_report(where=lambda r: r.get("from") == where, alive=app, timeout=20)

        panel = report(stub, "www.kovra.test/app/themes")
        self.assertEqual((panel["geo"], panel["notification"]), ("allowed", "denied"))
        # The port is not compared; the host is.
        self.assertEqual(report(other_port, "www.kovra.test:8443/probe")["geo"], "allowed")
        elsewhere = report(stub, "app.kovra.test/probe")
        self.assertEqual((elsewhere["geo"], elsewhere["notification"], elsewhere["open"]), ("denied", "denied", None))
        # A further window on the start host has neither the media settings nor the policy.
        further = report(stub, "www.kovra.test/further")
        self.assertEqual((further["geo"], further["notification"]), ("denied", "denied"))


if __name__ == "__main__":
    e2e.main()
