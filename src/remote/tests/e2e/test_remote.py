"""Remote-desktop control with the real program. This build serves the themes panel, so every
command refuses, even on a remote-desktop page given as the start address with the unit's and
the authorisation program's stand-ins at hand."""

import kovra_e2e as e2e

PAGE = "/app/remote-desktop"


class RemoteDesktop(e2e.TestCase):
    def test_every_command_refuses_outside_the_remote_desktop_build(self):
        systemctl = self.s.stand_in("systemctl")
        pkexec = self.s.stand_in("pkexec")
        stub = self.s.platform()
        self.s.display()
        stub.page(PAGE, e2e.command_page("""
          out.start = await settle(call('kovra_rd_start'));
          out.info = await settle(call('kovra_rd_info'));
          out.fresh = await settle(call('kovra_rd_new_password'));
          out.set = await settle(call('kovra_rd_set_password', {password: 'long enough'}));
          out.missing = await settle(call('kovra_rd_set_password'));
        """))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE + "?standalone=1",
                                   env={"KOVRA_SHARED_SIGNIN": "0"})
        r = stub.wait_report(timeout=30, alive=app)
        refused = {"err": "not the remote-desktop app"}
        self.assertEqual({k: r.get(k) for k in ("start", "info", "fresh", "set")},
                         {"start": refused, "info": refused, "fresh": refused, "set": refused}, r)
        self.assertIn("password", r["missing"]["err"], r)
        self.assertNotEqual(r["missing"], refused)
        self.assertEqual(systemctl.calls, [])
        self.assertEqual(pkexec.calls, [])


if __name__ == "__main__":
    e2e.main()
