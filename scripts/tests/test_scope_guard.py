"""The launcher scope guard in a real page: its decision table, and the bounces it makes through
session storage or, with storage refused, through the address."""

import json

import kovra_e2e as e2e
from pagelab import ORIGIN, PANEL_URL, PageTest

O = ORIGIN
S = PANEL_URL
DECISIONS = [  # start, here, referrer -> target
    (S, O + "/", "", S),
    (S, O, "", S),
    (S, O + "/#top", "", S),
    (S, O + "/home", "", S),
    (S, O + "/index.htm", "", S),
    (S, O + "/index.html", "", S),
    (S, O + "/?authx=1", "", S),
    (S, O + "/?auth=x&next=/app/themes", "", ""),
    (S, O + "/?ticket=", "", ""),
    (S, O + "/?au%74h=1", "", ""),
    (S, O + "/home?kovra_sso=1", "", ""),
    (S, O + "/Index.html", "", ""),
    (S, O + "/index.php", "", ""),
    (S, O + "/Index.html", O + "/", S),
    (S, O + "/app/themes", "", ""),
    (S, O + "/app/themes/", O + "/", ""),
    (S, O + "/app/themes/settings", O + "/", ""),
    (S, O + "/app/themesx", "", ""),
    (S, O + "/app/themesx", O + "/home", S),
    (S, O + "/app/other", O + "/", S),
    (S, O + "/app/other", O + "/app/other2", ""),
    (S, O + "/app/other", "", ""),
    (S, O + "/app/other", "https://app.kovra.test/", ""),
    (S, O + "/app/other", "not an address", ""),
    (S, "https://app.kovra.test/", "", ""),
    (S, "http://www.kovra.test/", "", ""),
    (S, "https://www.kovra.test:8443/", "", ""),
    (O + "/", O + "/", "", ""),
    (O + "/app/", O + "/", "", ""),
    (O + "/app//themes", O + "/", "", ""),
    (O + "/app/browser", O + "/", "", ""),
    (O + "/app/browser/tabs?x=1", O + "/home", O + "/", ""),
    (O + "/app/themes/deep/page", O + "/app/themes/other", "", ""),
    (O + "/app/themes/deep", O + "/", "", O + "/app/themes/deep"),
    ("HTTPS://WWW.KOVRA.TEST/app/themes", O + "/", "", O + "/app/themes"),
    ("not an address", O + "/", "", ""),
    (S, "garbage", "", ""),
]

REFUSED = ("Object.defineProperty(window, 'sessionStorage', { configurable: true, get() {"
           " throw new DOMException('The operation is insecure.', 'SecurityError'); } });")


def stored(value_js):
    """Puts a bounce record in the window's session storage before the launcher page's start."""
    return ("if (location.pathname === '/' && !sessionStorage.getItem('lab.prepared')) {"
            f" const v = {value_js}; sessionStorage.setItem('kovra.scope.bounce', v);"
            " sessionStorage.setItem('lab.prepared', v); }")


def record(n, age_ms):
    return stored(f"JSON.stringify({{ n: {n}, t: Date.now() - {age_ms} }})")


# name: (address, open() options, where the window ends, the record seen there)
BOUNCES = {
    "fresh": ("/", {}, "", {"n": 1}),
    "limit reached": ("/", {"before": record(3, 1000)}, None, "unchanged"),
    "limit aged out": ("/", {"before": record(3, 20000)}, "", {"n": 1}),
    "count a string": ("/", {"before": record('"2"', 0)}, "", {"n": 1}),
    "count a fraction": ("/", {"before": record(2.9, 0)}, "", {"n": 3}),
    "record not json": ("/", {"before": stored("'{oops'")}, "&kvb=1", "unchanged"),
    "refused": ("/", {"before": REFUSED}, "&kvb=1", "refused"),
    "refused once": ("/?kvb=1", {"before": REFUSED}, "&kvb=2", "refused"),
    "refused twice": ("/?kvb=2", {"before": REFUSED}, None, "refused"),
    "script twice": ("/", {"runs": 2}, "", {"n": 1}),
    "no start address": ("/", {"panel_url": ""}, None, None),
    "frames": ("/app/themes/frames", {"all_frames": True}, None, None),
}


class ScopeGuard(PageTest):
    def test_decisions(self):
        self.stub.page("/cases.json", json.dumps([c[:3] for c in DECISIONS]), "application/json")
        result = self.result(self.open("/app/themes/table"), "table")
        self.assertIs(result["guard"], True)
        for (start, here, ref, want), got in zip(DECISIONS, result["targets"], strict=True):
            with self.subTest(start=start, here=here, ref=ref):
                self.assertEqual(got, want)

    def test_bounces(self):
        names = list(BOUNCES)
        for batch in (names[i:i + 4] for i in range(0, len(names), 4)):
            pages = {}
            for name in batch:
                address, options, _, _ = BOUNCES[name]
                run = name.replace(" ", "-")
                joiner = "&" if "?" in address else "?"
                options.setdefault("panel_url", S + "&run=" + run)
                pages[name] = self.open(address + joiner + "run=" + run, **options)
            for name in batch:
                with self.subTest(name):
                    self.check_bounce(name, pages[name])

    def check_bounce(self, name, page):
        address, options, ends, seen = BOUNCES[name]
        run = name.replace(" ", "-")
        # The first word from this run's pages: the panel's arrival, or the launcher staying.
        first = self.stub.wait_report(where=lambda r: r.get("run") == run, timeout=15, alive=page)
        if ends is None:
            self.assertEqual(first["name"], "stayed", first)
            stayed = first["result"]
            self.assertEqual(stayed["top"], name != "frames")
            self.assertEqual(stayed["target"], "function")
            if seen == "unchanged":
                self.assertEqual(stayed["record"], stayed["prepared"])
            return
        self.assertEqual(first["name"], "arrived", first)
        arrived = first["result"]
        self.assertEqual(arrived["href"], options["panel_url"] + ends)
        if seen == "unchanged":
            self.assertEqual(arrived["record"], arrived["prepared"])
        elif seen == "refused":
            self.assertEqual(arrived["record"], "refused")
        else:
            self.assertEqual(list(json.loads(arrived["record"])), ["n", "t"])
            self.assertEqual(json.loads(arrived["record"])["n"], seen["n"])

if __name__ == "__main__":
    e2e.main()
