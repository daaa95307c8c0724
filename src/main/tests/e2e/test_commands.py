"""Page commands with the real program: admission by window and frame, the window shell's
errors, the gate, ready and window commands, and events."""

import time

import kovra_e2e as e2e

ORIGIN = e2e.PLATFORM_ORIGIN
NO_SIGNIN = {"KOVRA_SHARED_SIGNIN": "0"}
PRODUCT_FA = "\u06a9\u0648\u0648\u0631\u0627"


def page(js, name="main"):
    """A page that runs `js` (with `call`, `settle` and `out`) and reports `out` tagged `from`."""
    return f"""<!doctype html><html><body><script>
const shell = window.__WSHELL__;
const call = (cmd, args) => shell.invoke(cmd, args || {{}});
const settle = (p) => p.then(v => ({{ok: v}}), e => ({{err: e}}));
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
const out = {{from: {name!r}}};
(async () => {{ {js} }})().catch(e => out.thrown = String(e))
  .then(() => fetch('/report', {{method: 'POST', body: JSON.stringify(out)}}));
</script></body></html>"""


def not_allowed(command, label):
    return {"err": f'command {command} not allowed on window "{label}"'}


class Commands(e2e.TestCase):
    def start(self, panel_js, *args):
        self.stub = self.s.platform()
        self.x = self.s.display()
        self.stub.page("/app/themes", page(panel_js))
        self.app = self.s.start_program(*args, env=NO_SIGNIN)
        return self.app

    def report(self, name, timeout=30):
        return self.stub.wait_report(where=lambda r: r.get("from") == name, timeout=timeout, alive=self.app)

    def test_gate_and_ready_answer_null_to_the_own_page(self):
        self.start("""
          for (const c of ['kovra_gate_open', 'kovra_gate_show', 'kovra_app_ready'])
            out[c] = await settle(call(c, {extra: 'ignored'}));
        """)
        self.assertEqual(self.report("main"), {"from": "main", "kovra_gate_open": {"ok": None},
                                               "kovra_gate_show": {"ok": None}, "kovra_app_ready": {"ok": None}})

    def test_a_page_on_another_path_of_the_panel_host_is_the_own_page_too(self):
        self.start("", ORIGIN + "/somewhere/else")
        self.stub.page("/somewhere/else", page("out.ready = await settle(call('kovra_app_ready'));"))
        self.assertEqual(self.report("main")["ready"], {"ok": None})

    def test_unknown_and_unhandled_names(self):
        self.start("""
          out.devtools = await settle(call('zimo_devtools'));
          out.private = await settle(call('zimo_private_window'));
          out.case = await settle(call('KOVRA_APP_READY'));
          out.blank = await settle(call('kovra_app_ready '));
          out.setter = await settle(call('window:set_size', {width: 10, height: 10}));
          out.images = await settle(call('image:size'));
          out.internal = await settle(window.__WSHELL_INTERNALS__.invoke('kovra_app_ready'));
          out.version = await settle(call('app:version'));
          out.name = await settle(call('app:name'));
          out.maximized = await settle(call('window:is_maximized'));
          out.windows = await settle(call('window:get_all_windows'));
          out.argument = await settle(call('kovra_window_ctl', {op: 'size', width: '100'}));
          out.missing = await settle(call('kovra_window_ctl', {}));
          out.op = await settle(call('kovra_window_ctl', {op: 'Size'}));
        """)
        r = self.report("main")
        self.assertEqual(r["devtools"], {"err": "command zimo_devtools not found"})
        self.assertEqual(r["private"], {"err": "command zimo_private_window not found"})
        self.assertEqual(r["case"], not_allowed("KOVRA_APP_READY", "main"))
        self.assertEqual(r["blank"], not_allowed("kovra_app_ready ", "main"))
        self.assertEqual(r["setter"], not_allowed("window:set_size", "main"))
        self.assertEqual(r["images"], {"err": "command image:size not found"})
        self.assertEqual(r["internal"], {"ok": None})
        self.assertEqual(r["version"], {"ok": "1.1.0"})
        self.assertEqual(r["name"], {"ok": "Kovra-themes"})
        self.assertEqual(r["maximized"], {"ok": True})
        self.assertEqual(r["windows"], {"ok": ["main"]})
        self.assertEqual(r["argument"], {"err": "invalid argument `width` of command kovra_window_ctl: "
                                                "expected a number, got string"})
        self.assertEqual(r["missing"], {"err": "invalid argument `op` of command kovra_window_ctl: "
                                               "missing required key"})
        self.assertEqual(r["op"], {"err": "kovra_window_ctl: unknown op"})

    def test_a_window_labelled_kovra_game_is_refused_by_the_shell(self):
        self.start("out.open = await settle(call('kovra_open_window', {url: location.origin + '/app/game'}));")
        self.stub.page("/app/game", page("""
          out.ready = await settle(call('kovra_app_ready'));
          out.query = await settle(call('window:is_maximized'));
        """, "game"))
        self.assertEqual(self.report("main")["open"], {"ok": None})
        game = self.report("game")
        self.assertEqual(game["ready"], not_allowed("kovra_app_ready", "kovra-game"))
        self.assertEqual(game["query"], not_allowed("window:is_maximized", "kovra-game"))
        window = self.x.wait_window(title=PRODUCT_FA, alive=self.app)
        self.assertEqual(window.pid, self.app.pid)

    def test_frames_are_judged_by_their_own_address(self):
        frame = """
          out.href = location.href;
          out.channel = typeof (window.webkit && window.webkit.messageHandlers &&
                                window.webkit.messageHandlers.wshell);
          out.ready = await settle(call('kovra_app_ready'));
        """
        self.start("""
          out.ready = await settle(call('kovra_app_ready'));
          for (const src of ['https://kovra.test/frame-bare', 'https://app.kovra.test/frame-second']) {
            const f = document.createElement('iframe');
            f.src = src;
            document.body.appendChild(f);
          }
        """)
        self.stub.page("/frame-bare", page(frame, "bare"))
        self.stub.page("/frame-second", page(frame, "second"))
        self.assertEqual(self.report("main")["ready"], {"ok": None})
        bare = self.report("bare")
        self.assertEqual(bare["href"], "https://kovra.test/frame-bare")
        self.assertEqual(bare["channel"], "undefined")  # the page world cannot post to the host
        self.assertEqual(bare["ready"], not_allowed("kovra_app_ready", "main"))
        # An admitted origin in a frame reaches the command, which judges the window's page.
        self.assertEqual(self.report("second")["ready"], {"ok": None})

    def test_a_function_kept_from_a_frame_that_navigated_is_refused(self):
        # The frame first shows a page of the panel's own origin, so that the panel can take its
        # function; then it moves to another origin, which is admitted in its own right.
        self.start("""
          const f = document.createElement('iframe');
          const loaded = () => new Promise(r => f.addEventListener('load', r, {once: true}));
          f.src = '/frame-first';
          document.body.appendChild(f);
          await loaded();
          const kept = f.contentWindow.__WSHELL__.invoke;
          const keptInternal = f.contentWindow.__WSHELL_INTERNALS__.invoke;
          out.before = await settle(kept('kovra_app_ready', {}));
          f.src = 'https://app.kovra.test/frame-next';
          await loaded();
          out.after = await settle(kept('kovra_app_ready', {}));
          out.internal = await settle(keptInternal('app:version', {}));
          out.rebound = await settle(kept.call(window, 'app:version', {}));
          out.own = await settle(call('app:version'));
        """)
        self.stub.page("/frame-first", "<!doctype html><p>first</p>")
        self.stub.page("/frame-next", page("out.ready = await settle(call('kovra_app_ready'));", "next"))
        r = self.report("main")
        self.assertEqual(r["before"], {"ok": None})
        self.assertEqual(r["after"], not_allowed("kovra_app_ready", "main"))
        self.assertEqual(r["internal"], not_allowed("app:version", "main"))
        self.assertEqual(r["rebound"], not_allowed("app:version", "main"))
        self.assertEqual(r["own"], {"ok": "1.1.0"})
        self.assertEqual(self.report("next")["ready"], {"ok": None})

    def test_window_ctl_size_clamps(self):
        self.start("""
          out.open = await settle(call('kovra_open_window', {url: location.origin + '/app/sized',
                                                            label: 'private-sized', width: 900}));
        """)
        self.stub.page("/app/sized", page("""
          async function sized(args, want) {
            const done = await settle(call('kovra_window_ctl', Object.assign({op: 'size'}, args)));
            let got;
            for (let i = 0; i < 100; i++) {
              got = await call('window:inner_size');
              if (got.width === want[0] && got.height === want[1]) break;
              await sleep(50);
            }
            return {done, got: [got.width, got.height]};
          }
          out.small = await sized({width: 100, height: 250}, [320, 250]);
          out.negative = await sized({width: -5, height: null}, [320, 800]);
          out.plain = await sized({width: 1000.4, height: 700}, [1000, 700]);
          out.fullscreen = await settle(call('kovra_window_ctl', {op: 'fullscreen'}));
          for (let i = 0; i < 100 && !(await call('window:is_fullscreen')); i++) await sleep(50);
          out.was_fullscreen = await call('window:is_fullscreen');
          out.after = await sized({width: 640, height: 480}, [640, 480]);
          for (let i = 0; i < 100 && (await call('window:is_fullscreen')); i++) await sleep(50);
          out.left_fullscreen = !(await call('window:is_fullscreen'));
          out.frameless = await settle(call('kovra_window_ctl', {op: 'frameless'}));
          out.decorated = await call('window:is_decorated');
        """, "sized"))
        self.assertEqual(self.report("main")["open"], {"ok": None})
        r = self.report("sized", timeout=60)
        self.assertEqual(r["small"], {"done": {"ok": None}, "got": [320, 250]})
        self.assertEqual(r["negative"], {"done": {"ok": None}, "got": [320, 800]})
        self.assertEqual(r["plain"], {"done": {"ok": None}, "got": [1000, 700]})
        self.assertEqual(r["fullscreen"], {"ok": None})
        self.assertTrue(r["was_fullscreen"])
        self.assertEqual(r["after"]["got"], [640, 480])
        self.assertTrue(r["left_fullscreen"])
        self.assertEqual(r["frameless"], {"ok": None})
        self.assertFalse(r["decorated"])

    def test_open_window_cleans_labels_and_brings_an_existing_window_forward(self):
        self.start("""
          const open = (args) => settle(call('kovra_open_window', args));
          out.first = await open({url: location.origin + '/app/w1', label: 'kovra-battle 7/x.y', title: 'Battle'});
          await sleep(500);
          out.again = await open({url: location.origin + '/app/w2', label: 'kovra-battle7xy', title: 'Other'});
          out.plus = await open({url: location.origin + '/app/w3', label: '+++'});
          out.http = await open({url: 'http://www.kovra.test/app/w1'});
          out.foreign = await open({url: 'https://example.com/'});
          out.sub = await open({url: 'https://sub.www.kovra.test/'});
          out.relative = await open({url: '/app/w1'});
          out.main = await open({url: location.origin + '/app/w4', label: 'main'});
          out.windows = (await call('window:get_all_windows')).sort();
        """)
        self.stub.page("/app/w1", page("", "w1"))
        r = self.report("main")
        self.assertEqual(r["first"], {"ok": None})
        self.assertEqual(r["again"], {"ok": None})
        self.assertEqual(r["plus"], {"ok": None})
        self.assertEqual(r["http"], {"err": "kovra_open_window: foreign host refused"})
        self.assertEqual(r["foreign"], {"err": "kovra_open_window: foreign host refused"})
        self.assertEqual(r["sub"], {"err": "kovra_open_window: foreign host refused"})
        self.assertEqual(r["relative"], {"err": "kovra_open_window: bad address"})
        self.assertEqual(r["main"], {"ok": None})
        self.assertEqual(r["windows"], ["kovra-battle7xy", "kovra-game", "main"])
        self.report("w1")
        battle = self.x.wait_window(title="Battle", alive=self.app)
        self.assertEqual(battle.pid, self.app.pid)
        time.sleep(0.5)
        for path in ("/app/w2", "/app/w4"):
            self.assertFalse(self.stub.find(path=path), path)
        self.assertFalse(self.x.find(title="Other"))
        self.assertEqual(len(self.x.find(pid=self.app.pid)), 3)

    def test_open_window_calls_racing_for_one_label_get_one_window(self):
        self.start("""
          const open = (title) => settle(call('kovra_open_window',
            {url: location.origin + '/app/race?' + title, label: 'kovra-battle-race', title}));
          out.opened = await Promise.all(['One', 'Two', 'Three', 'Four'].map(open));
          out.windows = (await call('window:get_all_windows')).sort();
        """)
        r = self.report("main")
        self.assertEqual(r["opened"], [{"ok": None}] * 4)
        self.assertEqual(r["windows"], ["kovra-battle-race", "main"])
        self.x.wait_window(pid=self.app.pid, title=lambda t: t in ("One", "Two", "Three", "Four"), alive=self.app)
        self.stub.wait_request(path="/app/race", alive=self.app)
        self.assertEqual(len(self.x.find(pid=self.app.pid)), 2)

    def test_open_app_window_starts_a_second_instance(self):
        self.start("""
          out.started = await settle(call('kovra_open_app_window', {url: location.origin + '/app/second?n=1'}));
          out.http = await settle(call('kovra_open_app_window', {url: 'http://www.kovra.test/app/second'}));
          out.bad = await settle(call('kovra_open_app_window', {url: 'second'}));
          out.missing = await settle(call('kovra_open_app_window', {}));
        """)
        self.stub.page("/app/second", page("out.panel = window.__KV_PANEL_URL;", "second"))
        r = self.report("main")
        self.assertEqual(r["started"], {"ok": None})
        self.assertEqual(r["http"], {"err": "foreign host refused"})
        self.assertEqual(r["bad"], {"err": "bad address"})
        self.assertEqual(r["missing"], {"err": "invalid argument `url` of command kovra_open_app_window: "
                                               "missing required key"})
        second = self.report("second")
        self.assertEqual(second["panel"], ORIGIN + "/app/second?n=1")
        pids = {w.pid for w in self.x.windows() if w.pid}
        self.assertEqual(len(pids - {self.app.pid}), 1)

    def test_a_listening_page_receives_emitted_events(self):
        self.start("""
          const got = [];
          const stop = await shell.event.listen('demo:ping', e => got.push([e.event, e.payload]));
          out.emit = await settle(shell.event.emit('demo:ping', {n: 1, text: '\\u0642'}));
          out.to = await settle(shell.event.emitTo('main', 'demo:ping', [2]));
          out.elsewhere = await settle(shell.event.emitTo('nobody', 'demo:ping', 3));
          await sleep(300);
          await stop();
          await shell.event.emit('demo:ping', 4);
          out.bad = await settle(shell.event.emit('bad name', 5));
          await sleep(300);
          out.got = got;
        """)
        r = self.report("main")
        self.assertEqual(r["emit"], {"ok": None})
        self.assertEqual(r["got"], [["demo:ping", {"n": 1, "text": "\u0642"}], ["demo:ping", [2]]])
        self.assertEqual(r["bad"], {"err": "invalid event name: bad name"})


if __name__ == "__main__":
    e2e.main()
