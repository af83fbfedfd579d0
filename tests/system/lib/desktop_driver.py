# What the desktop tests share to drive the running Joulemarks from outside, as a person with a
# screen reader would: the window is read through the accessibility bus (names, roles, states,
# descriptions) and acted on with real key and mouse events from xdotool. Nothing here reaches
# into the program. The drivers find it on PYTHONPATH (their check scripts set it), and a driver
# can take another's steps with `load_driver`.
import importlib.machinery
import importlib.util
import os
import sqlite3
import struct
import subprocess
import sys
import time
import zlib

import pyatspi
from gi.repository import GLib

PICTURES = os.environ.get("JOULEMARKS_PICTURES", "")
GRAB = os.environ.get("JOULEMARKS_SCREEN_GRAB", "")


class Failure(Exception):
    pass


def _drop_bridge_signature_warning(domain, level, message, data):
    """Some children-changed signals reach us with a string where the protocol has a variant. The
    accessibility library warns of each one, and a window that rebuilds a list sends hundreds,
    which bury a test's own report; only that warning is dropped."""
    if "invalid signature" in message and "ChildrenChanged" in message:
        return
    GLib.log_default_handler(domain, level, message, data)


GLib.log_set_handler("dbind", GLib.LogLevelFlags.LEVEL_WARNING, _drop_bridge_signature_warning, None)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True, text=True).stdout


def type_text(text):
    xdotool("type", "--delay", "20", text)
    time.sleep(0.3)


def key(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.2)


def application(name="Joulemarks"):
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == name:
            return candidate
    return None


def walk(accessible):
    try:
        yield accessible
        for child in accessible:
            if child is not None:
                yield from walk(child)
    except Exception:
        return  # an element that went away meanwhile


def elements(predicate):
    app = application()
    found = []
    if app is None:
        return found
    for element in walk(app):
        try:
            if predicate(element):
                found.append(element)
        except Exception:
            pass
    return found


def showing(element):
    try:
        return element.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def named(name, role=None, hidden=False):
    """The elements of that name (and role); those that do not show only with `hidden`."""
    return elements(lambda e: e.name == name and (role is None or e.getRole() == role) and (hidden or showing(e)))


def wait_for(what, find, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        found = find()
        if found:
            return found
        if time.monotonic() >= deadline:
            raise Failure("the window shows no " + what)
        time.sleep(0.2)


def wait_named(name, role=None, seconds=10, hidden=False):
    return wait_for('element named "%s"' % name, lambda: named(name, role, hidden), seconds)[0]


def label_starting(prefix):
    """The first showing element whose name starts so, as its name; none when there is none."""
    found = [e.name for e in elements(lambda e: (e.name or "").startswith(prefix) and showing(e))]
    return found[0] if found else None


def has_state(element, state):
    return element.getState().contains(state)


def is_selected(element):
    return has_state(element, pyatspi.STATE_SELECTED) or has_state(element, pyatspi.STATE_CHECKED)


def extents(element):
    return element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def point_at(x, y):
    # A synchronous move waits for the pointer to move, so it is skipped where it already is.
    where = dict(item.split(":") for item in xdotool("getmouselocation").split() if ":" in item)
    if (int(where["x"]), int(where["y"])) != (x, y):
        xdotool("mousemove", "--sync", str(x), str(y))


def click(element):
    box = extents(element)
    point_at(box.x + box.width // 2, box.y + box.height // 2)
    xdotool("click", "1")
    time.sleep(0.4)


def scroll_into_view(element, frame, steps=60):
    """Turns the mouse wheel over the element's scrolling area, as a person would, until the
    element lies inside the frame; then returns its extents."""
    window = extents(frame)
    for _ in range(steps):
        box = extents(element)
        if box.y >= window.y and box.y + box.height <= window.y + window.height:
            return box
        x = min(max(box.x + box.width // 2, window.x + 10), window.x + window.width - 10)
        y = window.y + window.height // 2
        point_at(x, y)
        xdotool("click", "5" if box.y > window.y else "4")
        time.sleep(0.1)
    raise Failure("%s could not be scrolled into the window" % describe(element))


def describe(element):
    try:
        states = [pyatspi.stateToString(s) for s in element.getState().getStates()
                  if s in (pyatspi.STATE_SHOWING, pyatspi.STATE_SELECTED, pyatspi.STATE_FOCUSED,
                           pyatspi.STATE_CHECKED, pyatspi.STATE_EXPANDED)]
        return "%s %r (%s) [%s]" % (element.getRoleName(), element.name, element.description, " ".join(states))
    except Exception:
        return "(gone)"


def dump(path):
    """The accessible tree as a screen reader meets it, for reading after a failure."""
    app = application()
    if app is None:
        return
    with open(path, "w", encoding="utf-8") as out:
        def write(element, depth):
            try:
                out.write("  " * depth + describe(element) + "\n")
                for child in element:
                    if child is not None:
                        write(child, depth + 1)
            except Exception:
                pass
        write(app, 0)


def saved_samples(database):
    """The history's system samples; none while there is no history file or no such table yet."""
    if not os.path.exists(database):
        return 0
    try:
        connection = sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=5)
        try:
            return connection.execute("SELECT count(*) FROM system_samples").fetchone()[0]
        finally:
            connection.close()
    except sqlite3.OperationalError as error:
        if "no such table" in str(error):
            return 0
        raise


def load_driver(name):
    """Another test's driver as a module, for its steps: `name` is its path below tests/system,
    such as "diagnosis/drive-diagnosis". It reads its environment as it would when run."""
    path = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", name)
    module_name = os.path.basename(name).replace("-", "_")
    loader = importlib.machinery.SourceFileLoader(module_name, path)
    spec = importlib.util.spec_from_loader(module_name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def picture(name):
    if PICTURES and GRAB:
        subprocess.run([GRAB, os.path.join(PICTURES, name + ".png")], check=False)


def screen_pixels():
    """The whole screen as (width, height, rows of (r, g, b)), from a fresh screen grab."""
    if not GRAB:
        raise Failure("no screen grab program was given")
    path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "."), "screen.png")
    subprocess.run([GRAB, path], check=True)
    with open(path, "rb") as file:
        return decode_png(file.read())


def decode_png(data):
    # Just what a screen grab writes: 8-bit RGB or RGBA, not interlaced.
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("the screen grab is no PNG")
    position, compressed = 8, b""
    width = height = channels = 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        chunk = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise Failure("the screen grab's PNG form is not handled here")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            compressed += chunk
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def left_invisible(action, settle=2.5, watched=None):
    """Runs `action` as a screen reader that already knows the window sees it: with the accessibility
    library's own event loop running, the library keeps each element's states from the events it
    is sent, as it does for a screen reader. Returns the names of the elements that show after the
    action yet are still held not visible: a reader leaves those out of its review and navigation.
    With `watched`, returns as well that element's states as such a reader then holds them."""
    known, outcome = [], {}

    def learn():
        app = application()
        known.extend(e for e in walk(app) if e is not None)
        for element in known:
            element.getState()  # read once, so that the library holds it
        try:
            action()
        except Exception as failure:  # ends the loop; raised again below
            outcome["failure"] = failure
            pyatspi.Registry.stop()
            return False
        GLib.timeout_add(int(settle * 1000), check)
        return False

    def check():
        stale = []
        for element in known:
            try:
                state = element.getState()
                if state.contains(pyatspi.STATE_SHOWING) and not state.contains(pyatspi.STATE_VISIBLE):
                    stale.append("%s %r" % (element.getRoleName(), element.name))
            except Exception:
                pass  # gone meanwhile
        outcome["stale"] = stale
        if watched is not None:
            outcome["watched"] = watched.getState()
        pyatspi.Registry.stop()
        return False

    # The library follows states only for events somebody listens to.
    listener = lambda event: None  # noqa: E731
    pyatspi.Registry.registerEventListener(listener, "object:state-changed", "object:children-changed")
    GLib.timeout_add(100, learn)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed", "object:children-changed")
    if "failure" in outcome:
        raise outcome["failure"]
    if watched is not None:
        return outcome["stale"], outcome["watched"]
    return outcome["stale"]


def run_steps(steps, dump_path=None):
    """Runs each step in order; the first that fails ends the run, saying why. Returns the status.
    The accessible tree as it stands at the end goes to `dump_path`."""
    for function in steps:
        started = time.monotonic()
        try:
            function()
            print("ok (%.0f s): %s" % (time.monotonic() - started, function.__doc__), flush=True)
        except (Failure, subprocess.CalledProcessError) as failure:
            print("FAIL: %s: %s" % (function.__doc__, failure), file=sys.stderr, flush=True)
            picture("failed-" + function.__name__)
            if dump_path:
                dump(dump_path)
            return 1
    # What a screen reader met at the end, for reviewing the names and states by eye.
    if dump_path:
        dump(dump_path)
    return 0
