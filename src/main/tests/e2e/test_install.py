"""The installed program: `cmake --install` into a fresh prefix puts the program, its web process
module and the signing tool under the GNU install folders, and the program runs from there; without
its module it stops with an error instead of showing pages without their interface."""

import os
import shutil
from pathlib import Path

import kovra_e2e as e2e

NO_SIGNIN = {"KOVRA_SHARED_SIGNIN": "0"}
PAGE = """<!doctype html><html><body><script>
const settle = (p) => p.then(v => ({ok: v}), e => ({err: e}));
(async () => {
  const out = {interface: typeof window.__WSHELL__};
  if (window.__WSHELL__) {
    out.ready = await settle(window.__WSHELL__.invoke('kovra_app_ready', {}));
    out.version = await settle(window.__WSHELL__.invoke('app:version'));
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>"""


class Installed(e2e.TestCase):
    def install(self):
        build = os.environ.get("KOVRA_BUILD_DIR")
        if not build:
            raise e2e.Skip("no build folder to install from")
        prefix = self.s.tmp_dir / "prefix"
        done = self.s.run([os.environ.get("KOVRA_CMAKE", "cmake"), "--install", build, "--prefix", prefix],
                          timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return prefix

    def test_the_installed_program_runs_with_its_module(self):
        prefix = self.install()
        self.assertEqual(sorted(p.name for p in (prefix / "bin").iterdir()), ["kovra-sign-installer", "kovra-themes"])
        modules = [p for p in prefix.rglob("*") if p.is_file() and p.suffix == ".so"]
        self.assertEqual(len(modules), 1, modules)
        self.assertEqual(list(modules[0].parent.iterdir()), modules)  # a folder of its own
        self.assertEqual(modules[0].parent.parent.parent.parent, prefix)  # LIBDIR/<project>/web-process

        stub = self.s.platform()
        self.s.display()
        stub.page("/app/themes", PAGE)
        app = self.s.start([prefix / "bin" / "kovra-themes"], env=NO_SIGNIN, name="installed")
        report = stub.wait_report(alive=app)
        self.assertEqual(report, {"interface": "object", "ready": {"ok": None}, "version": {"ok": "1.1.0"}})

    def test_without_its_module_the_program_stops_with_an_error(self):
        prefix = self.install()
        module = next(p for p in prefix.rglob("*.so"))
        shutil.rmtree(module.parent)
        stub = self.s.platform()
        x = self.s.display()
        stub.page("/app/themes", PAGE)
        app = self.s.start([prefix / "bin" / "kovra-themes"], env=NO_SIGNIN, name="installed")
        self.assertNotEqual(app.wait(timeout=30), 0)
        self.assertIn("error while running kovra desktop shell: the web process module of the window shell is "
                      f"missing: {module}", app.stderr)
        self.assertFalse(x.find(pid=app.pid))
        self.assertFalse(stub.find(path="/app/themes"))


if __name__ == "__main__":
    e2e.main()
