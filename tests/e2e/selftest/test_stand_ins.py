"""Stand-in programs and the per-test folders a program under test sees."""

import os
import stat

import kovra_e2e as e2e


class StandIns(e2e.TestCase):
    def test_records_arguments_and_exits_as_told(self):
        pkexec = self.s.stand_in("pkexec", exit_code=3, stdout="done\n", record_stdin=True,
                                 record_env=True)
        r = self.s.run(["sh", "-c", 'pkexec apt-get install "a b" </dev/null; echo "rc=$?"'])
        self.assertEqual(r.stdout, "done\nrc=3\n")
        [call] = pkexec.calls
        self.assertEqual((call.argv, call.stdin), (["apt-get", "install", "a b"], ""))
        self.assertEqual(call.env["HOME"], str(self.s.home))

        pkexec.set(exit_code=0)
        r = self.s.run(["pkexec", "x"], input="on stdin")
        self.assertEqual((r.returncode, pkexec.wait_call(2).argv, pkexec.calls[1].stdin),
                         (0, ["x"], "on stdin"))

    def test_run_executes_with_the_call_arguments(self):
        self.s.stand_in("systemctl", run='echo "$0:$#:$2"; exit 5')
        r = self.s.run(["systemctl", "start", "engine.service"])
        self.assertEqual((r.returncode, r.stdout), (5, "systemctl:2:engine.service\n"))

    def test_calls_from_a_started_process_can_be_awaited(self):
        say = self.s.stand_in("spd-say")
        self.s.start(["sh", "-c", "sleep 0.2; spd-say -l fa سلام"])
        self.assertEqual(say.wait_call().argv, ["-l", "fa", "سلام"])
        self.s.stand_in("xdg-open").assert_not_called()

    def test_hidden_programs_cannot_be_found(self):
        self.assertEqual(self.s.run(["sh", "-c", "command -v true"]).returncode, 0)
        self.s.hide_program("xdotool")
        self.assertNotEqual(self.s.run(["sh", "-c", "command -v xdotool"]).returncode, 0)

    def test_private_folders(self):
        for folder in (self.s.home, self.s.tmp_dir, self.s.runtime_dir):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        r = self.s.run(["sh", "-c", 'echo "$HOME|$TMPDIR|$XDG_RUNTIME_DIR|${PATH%%:*}"; pwd'])
        self.assertEqual(r.stdout.splitlines(), [
            f"{self.s.home}|{self.s.tmp_dir}|{self.s.runtime_dir}|{self.s.bin_dir}",
            str(self.s.home)])

    def test_leftover_processes_end_with_the_session(self):
        with e2e.Session("inner") as inner:
            child = inner.start(["sh", "-c", "sleep 60 & sleep 60; wait"])
        self.assertFalse(child.running)
        self.assertNotEqual(child.returncode, None)


if __name__ == "__main__":
    e2e.main()
