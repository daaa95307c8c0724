"""Start-up with the real program: the main window, its page values, its title, the start
address, the web engine's environment and the end of the run."""

import os
import time

import kovra_e2e as e2e

PANEL = e2e.PLATFORM_ORIGIN + "/app/themes?standalone=1&sv=1.1.0.9"
TITLE_EN = "Themes"
TITLE_FA = "\u0642\u0627\u0644\u0628\u200c\u0647\u0627\u06cc"

REPORTER = """<!doctype html><html><body><script>
fetch('/report', {method: 'POST', body: JSON.stringify({
  href: location.href, panel: window.__KV_PANEL_URL, lang: window.__KV_BOOT_LANG,
  desktop: window.__KOVRA_DESKTOP__ === true})});
</script></body></html>"""

NO_SIGNIN = {"KOVRA_SHARED_SIGNIN": "0"}


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e]
    return {k.decode(): v.decode() for k, v in pairs}


class StartUp(e2e.TestCase):
    def start(self, *args, env=None):
        stub = self.s.platform()
        x = self.s.display()
        stub.page("/app/themes", REPORTER)
        stub.page("/app/other/page", REPORTER)
        app = self.s.start_program(*args, env={**NO_SIGNIN, **(env or {})})
        return stub, x, app

    def test_opens_one_maximized_window_on_the_panel_with_the_page_values(self):
        stub, x, app = self.start(env={"LANG": "fa_IR.UTF-8", "LC_ALL": None, "LC_MESSAGES": None})
        window = x.wait_window(pid=app.pid, alive=app)
        window.wait(lambda w: w.maximized, what="maximized")
        self.assertEqual(window.title, TITLE_FA)
        self.assertEqual(len(x.find(pid=app.pid)), 1)
        request = stub.wait_request(path="/app/themes", alive=app)
        self.assertEqual(request.target, "/app/themes?standalone=1&sv=1.1.0.9")
        self.assertEqual(request.host.split(":")[0], "www.kovra.test")
        report = stub.wait_report(alive=app)
        self.assertEqual(report, {"href": PANEL, "panel": PANEL, "lang": "fa", "desktop": True})

    def test_english_title_and_boot_language(self):
        stub, x, app = self.start(env={"LANG": "en_GB.UTF-8", "LANGUAGE": "en", "LC_ALL": None})
        window = x.wait_window(pid=app.pid, alive=app)
        self.assertEqual(window.title, TITLE_EN)
        self.assertEqual(stub.wait_report(alive=app)["lang"], "en")

    def test_a_start_address_on_the_panel_host_is_the_page_that_loads(self):
        address = "https://WWW.KOVRA.TEST/app/other/page?x=1"
        stub, x, app = self.start(address, "https://example.com/ignored")
        report = stub.wait_report(alive=app)
        self.assertEqual(report["href"], e2e.PLATFORM_ORIGIN + "/app/other/page?x=1")
        self.assertEqual(report["panel"], address)  # the argument's own text
        self.assertFalse(stub.find(path="/app/themes"))

    def test_a_start_address_elsewhere_is_ignored(self):
        stub, x, app = self.start("http://www.kovra.test/app/other/page")
        self.assertEqual(stub.wait_report(alive=app)["href"], PANEL)

    def test_an_upper_case_scheme_opens_the_embedded_page(self):
        stub, x, app = self.start("HTTPS://www.kovra.test/app/other/page")
        window = x.wait_window(pid=app.pid, alive=app)
        window.wait(lambda w: w.maximized, what="maximized")
        time.sleep(2)  # the embedded page asks nothing of the platform
        self.assertTrue(app.running)
        self.assertEqual(stub.requests, [])

    def test_the_web_engine_variables(self):
        stub, x, app = self.start(env={"WEBKIT_DISABLE_COMPOSITING_MODE": "",
                                       "WEBKIT_DISABLE_DMABUF_RENDERER": None})
        stub.wait_report(alive=app)
        # The engine's own processes inherit the program's environment as start-up left it.
        engines = e2e.web_processes(app.pid)
        self.assertTrue(engines)
        env = environment(engines[0])
        self.assertEqual(env["WEBKIT_DISABLE_DMABUF_RENDERER"], "1")
        self.assertEqual(env["WEBKIT_DISABLE_COMPOSITING_MODE"], "")

    def test_the_web_engine_variables_are_set_where_absent(self):
        stub, x, app = self.start(env={"WEBKIT_DISABLE_COMPOSITING_MODE": None,
                                       "WEBKIT_DISABLE_DMABUF_RENDERER": "0"})
        stub.wait_report(alive=app)
        env = environment(e2e.web_processes(app.pid)[0])
        self.assertEqual(env["WEBKIT_DISABLE_COMPOSITING_MODE"], "1")
        self.assertEqual(env["WEBKIT_DISABLE_DMABUF_RENDERER"], "0")

    def test_a_launcher_start_up_id_reaches_the_display_and_no_child(self):
        launch = "kovra-e2e-launch_TIME12345"
        stub, x, app = self.start(env={"DESKTOP_STARTUP_ID": launch})
        window = x.wait_window(pid=app.pid, alive=app)
        stub.wait_report(alive=app)
        leader = window.prop("WM_CLIENT_LEADER")
        self.assertTrue(leader)
        self.assertEqual(x.prop(leader[0], "_NET_STARTUP_ID"), launch.encode())
        self.assertNotIn("DESKTOP_STARTUP_ID", environment(e2e.web_processes(app.pid)[0]))

    def test_closing_the_window_ends_the_run_with_code_0(self):
        stub, x, app = self.start()
        window = x.wait_window(pid=app.pid, alive=app)
        stub.wait_report(alive=app)
        window.close()
        self.assertEqual(app.wait(timeout=15), 0)


if __name__ == "__main__":
    e2e.main()
