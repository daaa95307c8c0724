"""What the sign-in tests with the real program share: the keyring item, records, and a page
that reports its address, its start-up value and its cookies."""

import json
import subprocess
import time

import kovra_e2e as e2e

ORIGIN = e2e.PLATFORM_ORIGIN
PANEL_TARGET = "/app/themes?standalone=1&sv=1.1.0.9"
PANEL = ORIGIN + PANEL_TARGET
ITEM = {"service": "ir.kovra.desktop.signin", "username": "shared", "target": "default"}
STORED_TOKEN = "rt-stored-secret-0001"
STORED = json.dumps({"v": 1, "user_id": "user-7", "refresh_token": STORED_TOKEN, "updated_at": 1},
                    separators=(",", ":"))


def page(js="", name="page"):
    """A page that runs `js` (with `call`, `settle`, `sleep` and `out`) and reports `out`, which
    starts with its name, address, start-up value and cookies."""
    return f"""<!doctype html><html><body><script>
const call = (cmd, args) => window.__WSHELL__.invoke(cmd, args || {{}});
const settle = (p) => p.then(v => ({{ok: v}}), e => ({{err: e}}));
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
const out = {{from: {name!r}, href: location.href, panel: window.__KV_PANEL_URL, cookie: document.cookie}};
(async () => {{ {js} }})().catch(e => out.thrown = String(e))
  .then(() => fetch('/report', {{method: 'POST', body: JSON.stringify(out)}}));
</script></body></html>"""


def signin_log(text):
    """The sign-in lines of a program's standard error."""
    return [line for line in text.splitlines() if line.startswith("[kovra-signin] ")]


def plant(session, application, secret):
    """A keyring item that another program left beside ours: the same lookup attributes and a
    marker of its own. The Secret Service keeps whole seconds, so each item planted is newer
    than the one before."""
    pairs = [x for kv in {**ITEM, "application": application}.items() for x in kv]
    subprocess.run(["secret-tool", "store", f"--label={application}", *pairs],
                   input=secret.encode() if isinstance(secret, str) else secret,
                   env=session.env, check=True, timeout=10, capture_output=True)
    time.sleep(1.1)


def record(user, token, updated_at=1):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": updated_at},
                      separators=(",", ":"))
