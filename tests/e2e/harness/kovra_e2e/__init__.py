"""End-to-end test harness: runs real programs against a real X server and window manager, a
real Secret Service and a real HTTPS platform on loopback, inside private namespaces.

    import kovra_e2e as e2e

    class SignIn(e2e.TestCase):
        def test_first_start(self):
            stub = self.s.platform(pages=e2e.here(__file__) / "pages")
            self.s.keyring(); x = self.s.display()
            app = self.s.start_program()
            window = x.wait_window(pid=app.pid)
            ...

    if __name__ == "__main__":
        e2e.main()
"""

import os
import sys
import unittest
from pathlib import Path

from . import isolation
from .keyring import Keyring
from .procs import Proc, descendants, wait_until, web_processes
from .session import Session, Skip
from .standins import Call, StandIn
from .stub import HANDOFF_PATH, REPORT_PATH, SIGNIN_PATHS, Platform, Reply, Request, redirect
from .x11 import Display, Geometry, Window

PLATFORM_ORIGIN = "https://www.kovra.test"
SECOND_ORIGIN = "https://app.kovra.test"

__all__ = ["Call", "Display", "Geometry", "HANDOFF_PATH", "Keyring", "PLATFORM_ORIGIN",
           "Platform", "Proc", "REPORT_PATH", "Reply", "Request", "SECOND_ORIGIN",
           "SIGNIN_PATHS", "Session", "Skip", "StandIn", "TestCase", "Window", "command_page", "descendants",
           "here", "main", "redirect", "wait_until", "web_processes"]


def here(file):
    """The folder of a test file, where its pages live."""
    return Path(file).resolve().parent


def command_page(js, prelude=""):
    """A page that runs the async script `js` and then reports its `out` object to the platform.

    At hand in `js` (and in `prelude`, which runs first at the top level): `call(cmd, args)`
    through the page interface, `listen(name, handler)`, `settle(promise)` giving {ok} or {err},
    `report(value)` and `out`. A script that throws reports with `out.thrown` set."""
    return f"""<!doctype html><html><body><script>
const shell = window.__WSHELL__ || window.__WSHELL_INTERNALS__;
const call = (cmd, args) => shell.invoke(cmd, args || {{}});
const listen = (name, handler) => window.__WSHELL__ ? window.__WSHELL__.event.listen(name, handler)
                                                    : window.__WSHELL_INTERNALS__.listen(name, handler);
const settle = (p) => p.then(v => ({{ok: v}}), e => ({{err: String(e)}}));
const report = (v) => fetch('/report', {{method: 'POST', body: JSON.stringify(v)}});
const out = {{}};
{prelude}
(async () => {{ {js} }})().catch(e => out.thrown = String(e)).then(() => report(out));
</script></body></html>"""


class TestCase(unittest.TestCase):
    """A test case with a fresh Session as `self.s` for every test method."""

    def setUp(self):
        self.s = self.enterContext(Session(self.id().rsplit(".", 1)[-1]))
        self.addCleanup(self._keep_failure_evidence)

    def _keep_failure_evidence(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if not any(test is self for test, _ in getattr(result, "errors", []) +
                   getattr(result, "failures", [])):
            return
        if self.s.x is not None:
            try:
                print(f"\nscreen at failure: {self.s.x.screenshot(self.s.dir / 'failure.png')}",
                      file=sys.stderr)
            except Exception as error:  # evidence is a courtesy; the failure is what counts
                print(f"\nno screenshot: {error}", file=sys.stderr)
        print(f"files of the failed case (logs of every process): {self.s.dir}", file=sys.stderr)


def main():
    """Runs the calling script's test cases inside the isolation (entering it first when run by
    hand). Exit code 77 (CTest's skip) when every case skipped."""
    if not isolation.inside():
        runner = Path(__file__).resolve().parent.parent / "run.py"
        os.execv(sys.executable, [sys.executable, str(runner), sys.argv[0], *sys.argv[1:]])
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0:
        print("no tests ran", file=sys.stderr)
        sys.exit(1)
    sys.exit(77 if len(result.skipped) == result.testsRun else 0)
