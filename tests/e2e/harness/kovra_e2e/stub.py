"""The test platform: an HTTPS server on loopback that serves panel pages, answers the sign-in
endpoints with replies each test scripts, takes reports from test pages, and records every
request it receives."""

import json
import mimetypes
import re
import secrets
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SIGNIN_PATHS = ("/api/sso/ticket", "/api/sso/client-session", "/api/auth/refresh",
                "/api/auth/logout")
HANDOFF_PATH = "/api/sso/session"
REPORT_PATH = "/report"


@dataclass
class Reply:
    """What the platform answers. `body` may be bytes, text, or any JSON value (sent as
    application/json). `delay` holds the reply back that many seconds before its head, and
    `body_delay` between its head and its body; `drop` closes the connection without a reply;
    `trickle` sends the body in pieces of 64 KiB that many seconds apart, for a download that is
    still under way when the test acts."""
    status: int = 200
    body: object = b""
    headers: dict = field(default_factory=dict)
    delay: float = 0.0
    drop: bool = False
    body_delay: float = 0.0
    trickle: float = 0.0

    def encoded(self):
        headers = {k.lower(): v for k, v in self.headers.items()}
        body = self.body
        if isinstance(body, (bytes, bytearray)):
            data = bytes(body)
        elif isinstance(body, str):
            data = body.encode()
            headers.setdefault("content-type", "text/plain; charset=utf-8")
        else:
            data = json.dumps(body).encode()
            headers.setdefault("content-type", "application/json")
        return data, headers


def redirect(location, status=302):
    return Reply(status, b"", {"Location": location})


@dataclass
class Request:
    method: str
    target: str          # path with query, as sent
    host: str            # Host header without port
    headers: list        # [(name, value)] in the order received
    body: bytes
    time: float

    @property
    def path(self):
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self):
        """The query as a dict of first values."""
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.target).query, keep_blank_values=True)
        return {k: v[0] for k, v in q.items()}

    def header(self, name, default=None):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return default

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"<{self.method} https://{self.host}{self.target} {len(self.body)}B>"


def default_reply(request):
    """A platform where everything works, for the calls a test leaves unscripted."""
    path = request.path
    if path == "/api/sso/ticket":
        return Reply(200, {"ticket": "tk-" + secrets.token_hex(16)})
    if path == "/api/sso/client-session":
        return Reply(200, {"user": {"id": "user-1"}, "token": "at-" + secrets.token_hex(12),
                           "refreshToken": "rt-" + secrets.token_hex(12)})
    if path == "/api/auth/refresh":
        return Reply(200, {"token": "at-" + secrets.token_hex(12),
                           "refreshToken": "rt-" + secrets.token_hex(12)})
    if path == "/api/auth/logout":
        return Reply(200, {})
    if path == HANDOFF_PATH:
        target = request.query.get("next", "/")
        if not target.startswith("/") or target.startswith("//"):
            target = "/"
        return redirect(target)
    return None


class _Route:
    def __init__(self, replies, handler):
        self.replies = list(replies)
        self.handler = handler

    def next(self, request):
        if self.handler:
            return self.handler(request)
        return self.replies.pop(0) if len(self.replies) > 1 else self.replies[0]


class Platform:
    """The platform stub. Start it with `start()` (a Session does) and stop it with `stop()`."""

    def __init__(self, tls, pages=None, untrusted=False, port=443, address="127.0.0.1"):
        self._tls = tls
        self._pages = [Path(p) for p in ([pages] if isinstance(pages, (str, Path)) else pages or [])]
        self._untrusted = untrusted
        self._address = (address, port)
        self._lock = threading.Condition()
        self._routes = {}
        self._inline = {}
        self.requests = []
        self.reports = []
        self.tls_failures = []
        self._server = None
        self._thread = None

    # Scripting ---------------------------------------------------------------------------
    def reply(self, path, *replies, method=None, host=None):
        """Scripts the answers to `path` (no query). Several replies are given in turn; the last
        one then repeats. `method`/`host` narrow the match."""
        if not replies:
            raise ValueError("give at least one Reply")
        with self._lock:
            self._routes[(method, host, path)] = _Route(replies, None)

    def handle(self, path, handler, method=None, host=None):
        """Answers `path` with `handler(request) -> Reply` (None falls through to the default)."""
        with self._lock:
            self._routes[(method, host, path)] = _Route([], handler)

    def page(self, path, content, content_type="text/html; charset=utf-8", host=None):
        """Serves `content` (text or bytes) at `path`, as if it were a file among the pages."""
        data = content.encode() if isinstance(content, str) else bytes(content)
        with self._lock:
            self._inline[(host, path)] = Reply(200, data, {"Content-Type": content_type})

    # Reading -----------------------------------------------------------------------------
    def find(self, path=None, method=None, host=None, where=None):
        with self._lock:
            return [r for r in self.requests if _matches(r, path, method, host, where)]

    def wait_request(self, path=None, method=None, host=None, where=None, count=1, timeout=10,
                     alive=None):
        """Waits until `count` matching requests arrived; returns the `count`-th one. With
        `alive` (a Proc), fails as soon as that process has ended."""
        def found():
            hits = [r for r in self.requests if _matches(r, path, method, host, where)]
            return hits[count - 1] if len(hits) >= count else None
        what = f"request {method or '*'} {host or '*'}{path or '*'} (#{count})"
        return self._wait(found, timeout, what, alive)

    def wait_report(self, where=None, count=1, timeout=10, alive=None):
        """Waits for a report (a JSON value POSTed by a page to /report) and returns it."""
        def found():
            hits = [r for r in self.reports if where is None or where(r)]
            return hits[count - 1] if len(hits) >= count else None
        return self._wait(found, timeout, f"report #{count}", alive)

    def _wait(self, found, timeout, what, alive):
        deadline = time.monotonic() + timeout
        with self._lock:
            while (hit := found()) is None:
                left = deadline - time.monotonic()
                ended = alive is not None and not alive.running
                if left <= 0 or ended:
                    seen = "\n  ".join(repr(r) for r in self.requests) or "(none)"
                    why = f"{alive.name} ended with {alive.returncode}" if ended else \
                        f"not within {timeout}s"
                    extra = "\n" + alive.describe() if alive is not None else ""
                    raise TimeoutError(f"no {what}: {why}; received:\n  {seen}\n"
                                       f"reports: {self.reports!r}\nTLS failures: "
                                       f"{self.tls_failures!r}{extra}")
                self._lock.wait(min(left, 0.1) if alive is not None else left)
            return hit

    # Running -----------------------------------------------------------------------------
    def start(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if self._untrusted:
            context.load_cert_chain(self._tls.untrusted_cert, self._tls.untrusted_key)
        else:
            context.load_cert_chain(self._tls.server_cert, self._tls.server_key)
        context.set_alpn_protocols(["http/1.1"])
        self._server = _Server(self._address, _Handler, self, context)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), name="platform-stub",
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    # Serving -----------------------------------------------------------------------------
    def _record(self, request):
        with self._lock:
            self.requests.append(request)
            if request.method == "POST" and request.path == REPORT_PATH:
                try:
                    self.reports.append(json.loads(request.body))
                except ValueError:
                    self.reports.append({"unparsed": request.body.decode("utf-8", "replace")})
            self._lock.notify_all()

    def _tls_failed(self, error):
        with self._lock:
            self.tls_failures.append(str(error))
            self._lock.notify_all()

    def _answer(self, request):
        with self._lock:
            for key in ((request.method, request.host, request.path), (None, request.host, request.path),
                        (request.method, None, request.path), (None, None, request.path)):
                route = self._routes.get(key)
                if route:
                    break
            inline = self._inline.get((request.host, request.path)) or \
                self._inline.get((None, request.path))
        if route:
            reply = route.next(request)
            if reply is not None:
                return reply
        if request.path == REPORT_PATH:
            return Reply(204, b"", _CORS)
        if request.method == "OPTIONS":
            return Reply(204, b"", _CORS)
        reply = default_reply(request)
        if reply is not None:
            return reply
        if inline and request.method in ("GET", "HEAD"):
            return inline
        if request.method in ("GET", "HEAD"):
            static = self._static(request.path)
            if static is not None:
                return static
        return Reply(404, {"error": "not found", "path": request.path})

    def _static(self, path):
        relative = urllib.parse.unquote(path).lstrip("/")
        for root in self._pages:
            root = root.resolve()
            base = (root / relative).resolve()
            if base != root and root not in base.parents:
                continue
            for candidate in (base, base.with_name(base.name + ".html"), base / "index.html"):
                if candidate.is_file():
                    kind = mimetypes.guess_type(candidate.name)[0] or "text/html"
                    if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                        kind += "; charset=utf-8"
                    return Reply(200, candidate.read_bytes(), {"Content-Type": kind})
        return None


_CORS = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
         "Access-Control-Allow-Headers": "*"}


def _matches(r, path, method, host, where):
    return ((path is None or r.path == path) and (method is None or r.method == method)
            and (host is None or r.host == host) and (where is None or where(r)))


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, platform, context):
        self.platform = platform
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stuck client blocks no one.
        request.settimeout(15)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.platform._tls_failed(error)
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that went away is no server fault


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KovraTestPlatform"

    def log_message(self, *args):
        pass

    def _serve(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = self._read_chunked()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
        host = re.sub(r":\d+$", "", self.headers.get("Host") or "")
        request = Request(self.command, self.path, host, list(self.headers.items()), body, time.time())
        platform = self.server.platform
        platform._record(request)
        reply = platform._answer(request)
        if reply.delay:
            time.sleep(reply.delay)
        if reply.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        data, headers = reply.encoded()
        self.send_response(reply.status)
        headers.setdefault("content-type", "application/octet-stream")
        headers.setdefault("cache-control", "no-store")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if reply.body_delay:
            self.wfile.flush()
            time.sleep(reply.body_delay)
        if self.command == "HEAD":
            return
        if not reply.trickle:
            self.wfile.write(data)
            return
        for at in range(0, len(data), 65536):
            if at:
                time.sleep(reply.trickle)
            self.wfile.write(data[at:at + 65536])
            self.wfile.flush()

    def _read_chunked(self):
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline().strip():  # trailers
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _serve
