"""Runs the library probe in a test session and reads its one JSON line."""

import json


def probe(session, *args, timeout=30):
    r = session.run([session.target("signin_probe"), *args], timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    out = json.loads(r.stdout)
    out["stderr"] = r.stderr
    return out
