"""What the page-script tests share: the driver, started with a fake page interface, the start-up
values and the page script (as the shell injects them, in that order), and the pages' reports."""

import json
import os
from pathlib import Path

import kovra_e2e as e2e

HERE = e2e.here(__file__)
PAGES = HERE / "pages"
ORIGIN = e2e.PLATFORM_ORIGIN
PANEL_URL = ORIGIN + "/app/themes?standalone=1&sv=1.1.0.9"


class PageTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.driver = self.s.target("kovra_page_driver")
        self.script = Path(os.environ["KOVRA_PAGE_SCRIPT"])
        self.stub = self.s.platform(pages=PAGES)
        self.s.display()

    def open(self, address, shell=("public",), before="", panel_url=PANEL_URL, runs=1,
             all_frames=False):
        """Loads `address` with the fake page interface in the places named ("public",
        "internal"), the start-up values, `before` (JavaScript) and the page script `runs` times."""
        argv = [self.driver] + (["--all-frames"] if all_frames else [])
        argv += ["--js", f"window.__FAKE_SHELL_PLACES__ = {json.dumps(list(shell))};",
                 "--file", HERE / "fake_shell.js",
                 "--js", f"window.__KV_PANEL_URL={json.dumps(panel_url)};\n"
                         'window.__KV_BOOT_LANG="en";']
        if before:
            argv += ["--js", before]
        argv += ["--file", self.script] * runs
        argv.append(address if "://" in address or address.startswith("data:") else ORIGIN + address)
        return self.s.start(argv, name="page-driver")

    def result(self, proc, name, timeout=30):
        """The result that the page's scenario `name` reported (lab.run)."""
        report = self.stub.wait_report(where=lambda r: r.get("name") == name, timeout=timeout,
                                       alive=proc)
        self.assertTrue(report["ok"], f"{report.get('error')}\n{report.get('stack')}")
        return report["result"]
