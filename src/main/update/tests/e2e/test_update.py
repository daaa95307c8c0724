"""Self-update with the real program: a page in the main window uploads an installer through the
update slot, sees the progress events, and asks for the install."""

import base64
import json
import os
import subprocess
import time
from pathlib import Path

import kovra_e2e as e2e

PAGE = "/app/update-test"


class Update(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.key = os.environ.get("KOVRA_TEST_SIGNING_KEY")
        if not self.key:
            raise e2e.Skip("the build was given its own publisher key")
        self.stub = self.s.platform()
        self.s.display()
        self.marker = self.s.home / "installer-started"

    def installer(self, signed=True):
        """An AppImage-shaped stand-in that records its start."""
        path = self.s.dir / "Kovra-2.0.0-x86_64.AppImage"
        path.write_text(f"#!/bin/sh\necho \"$#\" > '{self.marker}'\nexit 0\n")
        if signed:
            tool = self.s.target("kovra-sign-installer")
            subprocess.run([str(tool), self.key, str(path)], check=True)
        return path.read_bytes()

    def run_page(self, js):
        self.stub.page(PAGE, e2e.command_page(js))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE, env={"KOVRA_SHARED_SIGNIN": "0"})
        return app, self.stub.wait_report(timeout=30, alive=app)

    def upload_js(self, data, name="Kovra-2.0.0-x86_64.AppImage", total=True):
        half = len(data) // 2
        parts = [base64.b64encode(data[:half]).decode(), base64.b64encode(data[half:]).decode()]
        return f"""
          out.path = await call('kovra_update_begin', {{filename: {json.dumps(name)},
                                                         total: {len(data) if total else 'null'}}});
          out.received = [];
          for (const data of {json.dumps(parts)}) out.received.push(await call('kovra_update_chunk', {{data}}));
        """

    def test_signed_installer_starts_and_the_program_exits(self):
        data = self.installer()
        app, r = self.run_page(f"""
          out.events = [];
          await listen('kovra://update-progress', (e) => out.events.push(e.payload));
          {self.upload_js(data)}
          out.install = await settle(call('kovra_update_install'));
        """)
        reported = time.monotonic()
        path = Path(r.get("install", {}).get("ok", ""))
        self.assertEqual((path.parent.parent, path.name),
                         (self.s.tmp_dir / "kovra-update", "Kovra-2.0.0-x86_64.AppImage"), r)
        self.assertEqual(r["received"], [len(data) // 2, len(data)])
        half = len(data) // 2
        self.assertEqual([(e["received"], e["total"], e["percent"]) for e in r["events"]],
                         [(half, len(data), round(half * 100 / len(data))), (len(data), len(data), 100)])
        self.assertEqual([list(e) for e in r["events"]], [["received", "total", "percent"]] * 2)
        self.assertEqual(app.wait(timeout=10), 0, app.describe())
        self.assertGreater(time.monotonic() - reported, 0.3)  # not at once: about 900 ms
        e2e.wait_until(self.marker.exists, 5, "the installer's start")
        self.assertEqual(self.marker.read_text(), "0\n")
        self.assertEqual(path.stat().st_mode & 0o777, 0o755)
        self.assertTrue(path.exists())

    def test_unsigned_or_tampered_installer_is_refused(self):
        unsigned = self.installer(signed=False)
        tampered = bytearray(self.installer())
        tampered[12] ^= 1
        app, r = self.run_page(f"""
          {self.upload_js(unsigned)}
          out.unsigned = await settle(call('kovra_update_install'));
          {self.upload_js(bytes(tampered))}
          out.tampered = await settle(call('kovra_update_install'));
        """)
        self.assertEqual(r["unsigned"], {"err": "installer failed its signature check: not signed"}, r)
        self.assertEqual(r["tampered"], {"err": "installer failed its signature check: "
                                                "the signature does not match the publisher key"})
        time.sleep(1.5)
        self.assertTrue(app.running, "the program exited after a refused installer")
        self.assertFalse(self.marker.exists())

    def test_size_mismatch_and_incomplete_upload(self):
        data = self.installer()
        app, r = self.run_page(f"""
          out.empty = await settle(call('kovra_update_install'));
          await call('kovra_update_begin', {{filename: 'Kovra.AppImage', total: {len(data) + 1}}});
          await call('kovra_update_chunk', {{data: {json.dumps(base64.b64encode(data).decode())}}});
          out.mismatch = await settle(call('kovra_update_install'));
          await call('kovra_update_begin', {{filename: 'Kovra.AppImage'}});
          out.incomplete = await settle(call('kovra_update_install'));
        """)
        self.assertEqual(r["empty"], {"err": "no download in progress"}, r)
        self.assertEqual(r["mismatch"], {"err": "size mismatch"})
        self.assertEqual(r["incomplete"], {"err": "incomplete download"})
        self.assertFalse(self.marker.exists())
        self.assertTrue(app.running)


if __name__ == "__main__":
    e2e.main()
