"""The speech bridge in a real page: probes, pongs, what reaches the host's speech commands, and
which origins it listens to."""

import base64

import kovra_e2e as e2e
from pagelab import ORIGIN, PageTest


def speak(text, lang="fa-IR", rate=1):
    return {"command": "tts_speak", "args": {"text": text, "lang": lang, "rate": rate}}


class SpeechBridge(PageTest):
    def test_mute_host_gets_no_pong_and_nothing_spoken(self):
        runs = {"no-interface": ((), []), "probe-rejected": (("public",), ["tts_available"]),
                "internal-only": (("internal",), [])}
        pages = {run: self.open(f"/speech?mode=mute&run={run}", shell=shell)
                 for run, (shell, _) in runs.items()}
        for run, (_, calls) in runs.items():
            with self.subTest(run):
                self.assertEqual(self.result(pages[run], "mute" + run),
                                 {"pongs": 0, "calls": calls, "installed": True, "desktop": True})

    def test_speaks_what_trusted_pages_ask(self):
        # Run twice, as a page may get it: still one listener, one probe, one pong per ping.
        page = self.open("/speech?mode=speaks", runs=2)
        result = self.result(page, "speaks")
        long = ("  " + "a" * 397 + " bcdefgh" + "i" * 93)[:400].strip()
        self.assertEqual(result["calls"], [
            {"command": "tts_available", "args": {}},
            speak(long),
            speak("😀" * 200),
            speak("lang empty", lang=""),
            speak("lang en", lang="en-US"),
            speak("lang number"),
            speak("rate 2", rate=2),
            speak("rate 0.25", rate=0.25),
            speak("rate 2.5"), speak("rate 0"), speak("rate -1"), speak("rate string"),
            speak("rate NaN"),
            {"command": "tts_stop", "args": {}},
            speak("from https://sub.kovra.test:8443"), speak("from http://a.b.kovra.test"),
            speak("from https://kovra.test"), speak("from wss://kovra.test:1"),
            speak("from https://localhost:3000"), speak("from http://127.0.0.1:8080"),
        ])
        # Argument order as the host reads it.
        self.assertEqual(list(result["calls"][1]["args"]), ["text", "lang", "rate"])
        self.assertEqual((result["pongs"], result["pongOrigins"]), (2, [ORIGIN, ORIGIN]))

    def test_pong_to_an_opaque_origin_goes_to_any_target(self):
        html = """<!doctype html><script>
          __fake.answers.tts_available = () => true;
          postMessage({ type: 'kovra.tts.ping' }, '*');
          const seen = () => __fake.messages.filter((m) => m.data && m.data.type === 'kovra.tts.pong');
          setTimeout(() => fetch('%s/report', { method: 'POST', body: JSON.stringify(
            { name: 'opaque', ok: true, result: { origin: location.origin,
              pongs: seen().map((m) => m.origin) } }) }), 500);
        </script>""" % ORIGIN
        page = self.open("data:text/html;base64," + base64.b64encode(html.encode()).decode())
        self.assertEqual(self.result(page, "opaque"), {"origin": "null", "pongs": ["null"]})


if __name__ == "__main__":
    e2e.main()
