"""App-store installs with the real program: a page in the main window uploads packages through
the installer slot, installs, lists and launches them."""

import base64
import json
from pathlib import Path

import kovra_e2e as e2e

PAGE = "/app/store-test"


UPLOAD = """
const upload = async (filename, chunks, total) => {
  await call('kovra_dravik_begin', {filename, total: total ?? null});
  for (const data of chunks) await call('kovra_dravik_chunk', {data});
};"""


def scenario(js):
    """A page that runs `js` (with `upload` beside the harness's helpers) and reports `out`."""
    return e2e.command_page(js, prelude=UPLOAD)


def chunks(data, size=100):
    return json.dumps([base64.b64encode(data[i:i + size]).decode() for i in range(0, len(data), size)])


class Store(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()
        self.s.display()

    def run_page(self, js):
        self.stub.page(PAGE, scenario(js))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE, env={"KOVRA_SHARED_SIGNIN": "0"})
        return app, self.stub.wait_report(timeout=30, alive=app)

    def test_appimage_is_installed_listed_and_launched(self):
        launched = self.s.home / "launched"
        program = f"#!/bin/sh\necho \"$#\" >> '{launched}'\n".encode() + b"\0" * 500
        app, r = self.run_page(f"""
          await upload('Kovra-Chess-1.4.2-x86_64.AppImage', {chunks(program)}, {len(program)});
          out.install = await settle(call('kovra_dravik_install', {{kind: null}}));
          out.list = await settle(call('kovra_dravik_installed'));
          out.launch = await settle(call('kovra_dravik_launch', {{path: out.install.ok && out.install.ok.path}}));
          out.foreign = await settle(call('kovra_dravik_launch', {{path: '/usr/bin/true'}}));
        """)
        copy = self.s.home / "Applications" / "Kovra-Chess-1.4.2-x86_64.AppImage"
        self.assertEqual(r.get("install"), {"ok": {"exit": 0, "path": str(copy)}}, r)
        self.assertEqual(copy.read_bytes(), program)
        self.assertEqual(copy.stat().st_mode & 0o7777, 0o755)
        self.assertEqual(list((self.s.tmp_dir / "kovra-dravik").iterdir()), [])
        self.assertEqual(r["list"], {"ok": [{"key": copy.name, "location": str(copy),
                                             "name": "Kovra-Chess-1.4.2-x86_64", "version": "1.4.2"}]})
        self.assertEqual(r["launch"], {"ok": None})
        self.assertEqual(r["foreign"], {"err": "not a Kovra program"})
        e2e.wait_until(launched.exists, 5, "the launched program's start")
        self.assertEqual(launched.read_text(), "0\n")
        self.assertTrue(app.running)

    def test_debian_package_goes_to_pkexec(self):
        pkexec = self.s.stand_in("pkexec", exit_code=3)
        package = b"!<arch>\n" + b"x" * 300
        app, r = self.run_page(f"""
          await upload('kovra-tool_1.0_amd64.deb', {chunks(package)}, {len(package)});
          out.install = await settle(call('kovra_dravik_install'));
          out.again = await settle(call('kovra_dravik_install'));
          await upload('short.deb', {chunks(b"abc")}, 10);
          out.short = await settle(call('kovra_dravik_install'));
          await upload('dropped.deb', {chunks(b"abc")});
          out.cancel = await settle(call('kovra_dravik_cancel'));
        """)
        self.assertEqual(r.get("install"), {"ok": {"exit": 3}}, r)
        [argv] = [c.argv for c in pkexec.calls]
        self.assertEqual(argv[:3], ["apt-get", "install", "-y"])
        upload = Path(argv[3])  # in a folder of its own inside the slot folder
        self.assertEqual((upload.parent.parent, upload.name),
                         (self.s.tmp_dir / "kovra-dravik", "kovra-tool_1.0_amd64.deb"))
        self.assertEqual(r["again"], {"err": "no download in progress"})
        self.assertEqual(r["short"], {"err": "incomplete download"})
        self.assertEqual(r["cancel"], {"ok": None})
        self.assertEqual(list((self.s.tmp_dir / "kovra-dravik").iterdir()), [])


if __name__ == "__main__":
    e2e.main()
