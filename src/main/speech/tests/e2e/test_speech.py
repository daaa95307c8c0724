"""Speech with the real program: a page in the main window speaks through spd-say."""

import kovra_e2e as e2e

PAGE = "/app/speech-test"


class Speech(e2e.TestCase):
    def run_page(self, js):
        stub = self.s.platform()
        self.s.display()
        stub.page(PAGE, e2e.command_page(js))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE, env={"KOVRA_SHARED_SIGNIN": "0"})
        return stub.wait_report(timeout=30, alive=app)

    def test_speak_reaches_spd_say_after_a_cancel(self):
        spd_say = self.s.stand_in("spd-say")
        r = self.run_page("""
          out.available = await settle(call('tts_available'));
          out.speak = await settle(call('tts_speak', {text: '-- salaam', lang: 'fa-IR', rate: 0.875}));
        """)
        self.assertEqual(r, {"available": {"ok": True}, "speak": {"ok": None}})
        spd_say.wait_call(2)
        self.assertEqual([c.argv for c in spd_say.calls],
                         [["-C"], ["-r", "-13", "-l", "fa", "--", "-- salaam"]])

    def test_without_spd_say_there_is_no_backend(self):
        self.s.hide_program("spd-say")
        r = self.run_page("""
          out.available = await settle(call('tts_available'));
          out.speak = await settle(call('tts_speak', {text: 'hello'}));
          out.stop = await settle(call('tts_stop'));
        """)
        self.assertEqual(r, {"available": {"ok": False}, "speak": {"err": "no tts backend"},
                             "stop": {"ok": None}})


if __name__ == "__main__":
    e2e.main()
