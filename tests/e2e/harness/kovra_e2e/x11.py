"""An X server (Xvfb) with a real window manager (openbox), and a small reader of what the
window manager made of the windows: titles, state, geometry, focus, decorations.

Properties are read straight from the server through libX11 (ctypes), so titles come back
byte-exact whatever their script; actions use wmctrl and xdotool."""

import ctypes
import os
import select
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from .procs import Proc, wait_until

_xlib = None
_ERROR_HANDLER = None


def _lib():
    global _xlib, _ERROR_HANDLER
    if _xlib is None:
        x = ctypes.CDLL("libX11.so.6")
        # Before any other call: a MapWatch reads its own connection on a thread of its own.
        x.XInitThreads()
        c_ulong, c_void_p, c_int, c_uint, c_long = (ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                                   ctypes.c_uint, ctypes.c_long)
        x.XOpenDisplay.restype = c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [c_void_p]
        x.XDefaultRootWindow.restype = c_ulong
        x.XDefaultRootWindow.argtypes = [c_void_p]
        x.XInternAtom.restype = c_ulong
        x.XInternAtom.argtypes = [c_void_p, ctypes.c_char_p, c_int]
        x.XGetAtomName.restype = c_void_p
        x.XGetAtomName.argtypes = [c_void_p, c_ulong]
        x.XFree.argtypes = [c_void_p]
        x.XGetWindowProperty.argtypes = [
            c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
            ctypes.POINTER(c_ulong), ctypes.POINTER(c_int), ctypes.POINTER(c_ulong),
            ctypes.POINTER(c_ulong), ctypes.POINTER(c_void_p)]
        x.XGetGeometry.argtypes = [c_void_p, c_ulong, ctypes.POINTER(c_ulong)] + \
            [ctypes.POINTER(c_int)] * 2 + [ctypes.POINTER(c_uint)] * 4
        x.XTranslateCoordinates.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int,
                                            ctypes.POINTER(c_int), ctypes.POINTER(c_int),
                                            ctypes.POINTER(c_ulong)]
        x.XQueryTree.argtypes = [c_void_p, c_ulong, ctypes.POINTER(c_ulong),
                                 ctypes.POINTER(c_ulong), ctypes.POINTER(c_void_p),
                                 ctypes.POINTER(c_uint)]
        x.XSync.argtypes = [c_void_p, c_int]
        x.XCreateSimpleWindow.restype = c_ulong
        x.XCreateSimpleWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint,
                                          c_ulong, c_ulong]
        x.XMapWindow.argtypes = [c_void_p, c_ulong]
        x.XDestroyWindow.argtypes = [c_void_p, c_ulong]
        x.XSelectInput.argtypes = [c_void_p, c_ulong, c_long]
        x.XConnectionNumber.argtypes = [c_void_p]
        x.XPending.argtypes = [c_void_p]
        x.XNextEvent.argtypes = [c_void_p, c_void_p]
        handler_type = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)
        # A window that vanished between listing and reading is no reason to end the test.
        _ERROR_HANDLER = handler_type(lambda display, event: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(_ERROR_HANDLER)
        _xlib = x
    return _xlib


def _compound_text(data):
    """WM_NAME as Xlib clients write it: Latin-1 (STRING) or COMPOUND_TEXT, whose non-Latin
    parts the common clients put in UTF-8 segments (ESC % G ... ESC % @)."""
    text, utf8 = [], False
    for i, part in enumerate(data.split(b"\x1b%")):
        if i:
            utf8, part = part[:1] == b"G", part[1:]
        text.append(part.decode("utf-8", "replace") if utf8 else part.decode("latin-1"))
    return "".join(text)


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def __repr__(self):
        return f"<Window 0x{self.id:x} {self.title!r}>"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def prop(self, name):
        return self.display.prop(self.id, name)

    @property
    def title(self):
        """_NET_WM_NAME (UTF-8), else WM_NAME."""
        value = self.prop("_NET_WM_NAME")
        if isinstance(value, bytes):
            return value.decode("utf-8", "replace")
        value = self.prop("WM_NAME")
        return _compound_text(value) if isinstance(value, bytes) else None

    @property
    def wm_class(self):
        value = self.prop("WM_CLASS") or b""
        return tuple(v.decode() for v in value.split(b"\0") if v)

    @property
    def pid(self):
        value = self.prop("_NET_WM_PID")
        return value[0] if value else None

    @property
    def state(self):
        """The atoms of _NET_WM_STATE, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT", ...}."""
        return set(self.prop("_NET_WM_STATE") or [])

    @property
    def maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.state

    @property
    def fullscreen(self):
        return "_NET_WM_STATE_FULLSCREEN" in self.state

    @property
    def hidden(self):
        return "_NET_WM_STATE_HIDDEN" in self.state

    @property
    def frame_extents(self):
        """(left, right, top, bottom) of the decorations the window manager drew; zeros when
        undecorated."""
        value = self.prop("_NET_FRAME_EXTENTS")
        return tuple(value) if value else (0, 0, 0, 0)

    @property
    def decorated(self):
        return any(self.frame_extents)

    @property
    def active(self):
        return self.display.active_window() == self

    @property
    def geometry(self):
        """The client area on the screen (without decorations)."""
        return self.display.geometry(self.id)

    @property
    def frame_geometry(self):
        g, (left, right, top, bottom) = self.geometry, self.frame_extents
        return Geometry(g.x - left, g.y - top, g.width + left + right, g.height + top + bottom)

    @property
    def exists(self):
        return self.display.geometry(self.id) is not None

    def wait(self, predicate, timeout=10, what=None):
        """Waits until `predicate(window)` holds."""
        return wait_until(lambda: predicate(self), timeout,
                          what or f"condition on {self!r} (state {sorted(self.state)})")

    def wmctrl(self, *args):
        self.display.run(["wmctrl", "-i", "-r", hex(self.id), *args])

    def maximize(self):
        self.wmctrl("-b", "add,maximized_vert,maximized_horz")

    def activate(self):
        self.display.run(["wmctrl", "-i", "-a", hex(self.id)])

    def close(self):
        """Asks the window to close, as the title bar's close button does."""
        self.display.run(["wmctrl", "-i", "-c", hex(self.id)])


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapEvent), ("pad", ctypes.c_long * 24)]


_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch:
    """When each top-level window got mapped, as `time.time()` (the clock the platform stub
    stamps requests with). A thread waits on a connection of its own for the root window's
    MapNotify events, so a mapping is seen within about a millisecond of the server sending it.
    Under openbox the window mapped on the root is its frame, mapped as it takes the client's
    map request; pop-ups (override-redirect) are left out. Made by `Display.watch_maps()`."""

    def __init__(self, name):
        x = _lib()
        self._dpy = x.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {name}")
        x.XSelectInput(self._dpy, x.XDefaultRootWindow(self._dpy), _SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self._dpy, 0)
        self.maps = []  # (time, window id), in order
        self._lock = threading.Condition()
        self._stopping = False
        self._thread = threading.Thread(target=self._read, name="x-map-watch", daemon=True)
        self._thread.start()

    def _read(self):
        x, event = _lib(), _Event()
        fd = x.XConnectionNumber(self._dpy)
        while not self._stopping:
            if not x.XPending(self._dpy):
                select.select([fd], [], [], 0.1)
                continue
            x.XNextEvent(self._dpy, ctypes.byref(event))
            if event.type == _MAP_NOTIFY and not event.map.override_redirect:
                with self._lock:
                    self.maps.append((time.time(), event.map.window))
                    self._lock.notify_all()

    def wait(self, after, timeout=10):
        """The time of the first mapping later than `after`."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not (later := [t for t, _ in self.maps if t > after]):
                if not self._lock.wait(deadline - time.monotonic()):
                    raise TimeoutError(f"no window mapped within {timeout}s")
            return later[0]

    def stop(self):
        if self._dpy:
            self._stopping = True
            self._thread.join()
            _lib().XCloseDisplay(self._dpy)
            self._dpy = None


class Display:
    """Xvfb plus openbox, started by a Session. `name` is the DISPLAY value."""

    def __init__(self, session, size=(1280, 1024), window_manager=True):
        self.session = session
        self.size = size
        self.window_manager = window_manager
        self.name = None
        self._dpy = None
        self._atoms = {}
        self._names = {}
        self._server = None
        self._wm = None
        self._watches = []

    def start(self):
        read_fd, write_fd = os.pipe()
        log = self.session.log_dir
        w, h = self.size
        out = open(log / "Xvfb.log", "wb")
        try:
            # -nolock: the lock files would clash across test namespaces; the sockets are private.
            self._server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-nolock", "-nolisten", "tcp",
                 "-screen", "0", f"{w}x{h}x24"],
                pass_fds=(write_fd,), stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                start_new_session=True)
        finally:
            os.close(write_fd)
            out.close()
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start:\n" + (log / "Xvfb.log").read_text())
                number += chunk
        self.name = ":" + number.decode().strip()
        self.session.env["DISPLAY"] = self.name
        self._dpy = _lib().XOpenDisplay(self.name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {self.name}")
        self._root = _lib().XDefaultRootWindow(self._dpy)
        if self.window_manager:
            self._wm = self.session.start(["openbox", "--sm-disable"], name="openbox")
            wait_until(lambda: self.prop(self._root, "_NET_SUPPORTING_WM_CHECK")
                       or self._wm.returncode is not None, 10, "the window manager")
            if self._wm.returncode is not None:
                raise RuntimeError("openbox did not start\n" + self._wm.describe())
            self._wait_until_managing()
        return self

    def _wait_until_managing(self):
        # openbox announces itself before its event loop runs, and a window mapped in between
        # is never managed. Ready means: a window of ours got managed.
        x = _lib()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            probe = x.XCreateSimpleWindow(self._dpy, self._root, 0, 0, 10, 10, 0, 0, 0)
            x.XMapWindow(self._dpy, probe)
            x.XSync(self._dpy, 0)
            try:
                wait_until(lambda: probe in (self.prop(self._root, "_NET_CLIENT_LIST") or []),
                           1, "probe window", interval=0.01)
                managed = True
            except TimeoutError:
                managed = False
            x.XDestroyWindow(self._dpy, probe)
            x.XSync(self._dpy, 0)
            if managed:
                wait_until(lambda: probe not in (self.prop(self._root, "_NET_CLIENT_LIST") or []),
                           5, "probe window to go")
                return
        raise RuntimeError("openbox manages no windows\n" + self._wm.describe())

    def stop(self):
        for watch in self._watches:
            watch.stop()
        if self._dpy:
            _lib().XCloseDisplay(self._dpy)
            self._dpy = None
        if self._wm:
            self._wm.stop()
        if self._server and self._server.poll() is None:
            self._server.terminate()
            try:
                self._server.wait(3)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()

    def run(self, argv, check=True):
        return subprocess.run(argv, env=self.session.env, check=check, capture_output=True,
                              text=True, timeout=10)

    # Reading ---------------------------------------------------------------------------
    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = _lib().XInternAtom(self._dpy, name.encode(), 0)
        return self._atoms[name]

    def atom_name(self, atom):
        if atom not in self._names:
            p = _lib().XGetAtomName(self._dpy, atom)
            if not p:
                return None
            self._names[atom] = ctypes.string_at(p).decode()
            _lib().XFree(p)
        return self._names[atom]

    def prop(self, wid, name):
        """A property's value: bytes for 8-bit data, a list of ints for 16/32-bit data, a list
        of atom names for ATOM data, None when unset."""
        x = _lib()
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = x.XGetWindowProperty(self._dpy, wid, self.atom(name), 0, 1 << 20, 0, 0,
                                      ctypes.byref(actual_type), ctypes.byref(actual_format),
                                      ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if actual_type.value == 0:
                return None
            if actual_format.value == 8:
                return ctypes.string_at(data.value, count.value)
            kind = ctypes.c_short if actual_format.value == 16 else ctypes.c_long
            values = list((kind * count.value).from_address(data.value))
            if actual_format.value == 32:
                values = [v & 0xFFFFFFFF for v in values]
            if actual_type.value == self.atom("ATOM"):
                return [self.atom_name(v) for v in values]
            return values
        finally:
            x.XFree(data)

    def geometry(self, wid):
        x = _lib()
        root, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not x.XGetGeometry(self._dpy, wid, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                              ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return None
        ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not x.XTranslateCoordinates(self._dpy, wid, self._root, 0, 0, ctypes.byref(ax),
                                       ctypes.byref(ay), ctypes.byref(child)):
            return None
        return Geometry(ax.value, ay.value, w.value, h.value)

    @property
    def root(self):
        return Window(self, self._root)

    def work_area(self):
        value = self.prop(self._root, "_NET_WORKAREA")
        return Geometry(*value[:4]) if value else Geometry(0, 0, *self.size)

    def windows(self):
        """The windows the window manager manages, in mapping order."""
        return [Window(self, w) for w in self.prop(self._root, "_NET_CLIENT_LIST") or []]

    def active_window(self):
        value = self.prop(self._root, "_NET_ACTIVE_WINDOW")
        return Window(self, value[0]) if value and value[0] else None

    def find(self, pid=None, title=None, wm_class=None):
        """Managed windows matching every criterion given (`title`: exact text or a callable;
        `wm_class`: instance or class name)."""
        found = []
        for w in self.windows():
            if pid is not None and w.pid != pid:
                continue
            if title is not None and not (title(w.title) if callable(title) else w.title == title):
                continue
            if wm_class is not None and wm_class not in w.wm_class:
                continue
            found.append(w)
        return found

    def wait_window(self, pid=None, title=None, wm_class=None, timeout=10, alive=None):
        """Waits until the window manager manages a matching window, and returns it. With
        `alive` (a Proc), fails as soon as that process has ended."""
        def found():
            if alive is not None and not alive.running:
                return "ended"
            return (self.find(pid, title, wm_class) or [None])[0]
        try:
            window = wait_until(found, timeout, "window")
        except TimeoutError:
            window = None
        if isinstance(window, Window):
            return window
        seen = [(w, w.pid, w.wm_class) for w in self.windows()]
        why = f"{alive.name} ended with {alive.returncode}\n{alive.describe()}" if window else \
            f"not within {timeout}s"
        raise TimeoutError(f"no window pid={pid} title={title!r} class={wm_class!r}: {why}; "
                           f"managed: {seen}")

    def watch_maps(self):
        """A MapWatch from now on; it stops with the display."""
        self._watches.append(MapWatch(self.name))
        return self._watches[-1]

    def wait_no_window(self, pid=None, title=None, wm_class=None, timeout=10):
        wait_until(lambda: not self.find(pid, title, wm_class), timeout, "window to go away")

    # Acting ------------------------------------------------------------------------------
    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)]).stdout

    def key(self, *keys, window=None):
        """Types key chords (xdotool names, e.g. "ctrl+r") to `window` or the focused one."""
        target = ["--window", hex(window.id)] if window else []
        self.xdotool("key", *target, *keys)

    def screenshot(self, path: Path):
        """Saves the screen as a PNG (through the WM-independent root window)."""
        from .png import save_root
        save_root(self, Path(path))
        return Path(path)
