#!/usr/bin/python3
"""Tavlo Receiver's face end to end, in a VST3 host of our own (receiver_test_host) on a private Xvfb.

Run inside tests/scripts/avahi-netns.sh (a network namespace of the test's own with a private avahi-daemon), so
the stand-in's fixed port and the published sender stay inside it. It
  - opens the editor signed out, opens the sign-in screen's code field, types a code and return: the stand-in
    accepts it, the token is stored and the sign-in screen gives way to the face;
  - types "<code>@127.0.0.1:<port>" into the entry field with real X key events and presses
    the "go" tag: the host's output then carries the sender simulator's sealed ramp (left rising, right its
    negative);
  - waits for the face's metadata request to the stand-in and for its answer on screen: the sender line and the
    entry area match those of the committed "playing" snapshot, which shows the stand-in's sender and title;
  - presses "stop", publishes a second simulator on avahi, opens the sender menu, picks the sender with the
    keyboard and checks that the simulator was subscribed to and the output carries its stream.
    receiver-face-e2e.py <source dir> <build dir> <test host>
"""
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from PIL import Image, ImageChops

ROOT, BUILD, HOST = sys.argv[1:4]
PY = "/usr/bin/python3"
SCALE = 1.1
CODE = "e2e-code"
work = tempfile.mkdtemp(prefix="qv-face-e2e.")
children = []
failures = []


def spawn(args, **kw):
    process = subprocess.Popen(args, **kw)
    children.append(process)
    return process


def cleanup(*_):
    # Terminated rather than killed, so that Xvfb removes its lock and socket files.
    for process in reversed(children):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    shutil.rmtree(work, ignore_errors=True)


def on_signal(*_):
    cleanup()
    sys.exit(1)


signal.signal(signal.SIGTERM, on_signal)


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(name)


def wait_for(what, predicate, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(what)


def first_line(process, prefix):
    line = process.stdout.readline().decode()
    if not line.startswith(prefix):
        raise RuntimeError("expected %s, got %r" % (prefix, line))
    return line.split()[1]


def start_display():
    # The number is chosen and the server started under the lock every display starter of the tests takes
    # (tools/peers.sh says why).
    with open("/tmp/.tavlo-xvfb.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        n = 120 + os.getpid() % 200
        while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            n += 1
        display = ":%d" % n
        # Without GLX, as the other tests' displays (tools/peers.sh says why).
        spawn(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-extension", "GLX"],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb's lock file", lambda: os.path.exists("/tmp/.X%d-lock" % n), 10)
    os.environ["DISPLAY"] = display
    wait_for("Xvfb", lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 10)
    # A bare Xvfb lacks the window-manager atoms JUCE looks up without creating them.
    for atom in ["WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
                 "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE",
                 "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS",
                 "_XEMBED", "_XEMBED_INFO"]:
        subprocess.run(["xprop", "-root", "-f", atom, "8s", "-set", atom, "x"], check=True)
        subprocess.run(["xprop", "-root", "-remove", atom], check=True)


def screen():
    path = os.path.join(work, "screen.png")
    subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
    return Image.open(path).convert("RGB")


class Host:
    """The test host and the lines it reports."""

    def __init__(self, bundle):
        self.process = spawn([HOST, bundle], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.editor = None
        self.audio = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.process.stdout:
            words = raw.decode(errors="replace").split()
            with self.lock:
                if words[:2] == ["QV", "editor"]:
                    self.editor = tuple(int(v) for v in words[2:6])
                elif words[:2] == ["QV", "audio"]:
                    self.audio.append(tuple(float(v) for v in words[2:5]))

    def hears_ramp(self, after):
        """The simulator's programme in the last half second: left rises to 1, right is its negative."""
        with self.lock:
            recent = self.audio[after:]
        return any(peak > 0.9 and low < -0.9 and 0.4 < mean < 0.6 for peak, low, mean in recent)

    def quit(self):
        self.process.stdin.write(b"quit\n")
        self.process.stdin.flush()
        self.process.wait(timeout=30)


def face_layout():
    with open(os.path.join(ROOT, "resources/face/receiver/face.json")) as f:
        layout = json.load(f)["layout_design_units"]
    return {name: tuple(v) for name, v in layout["wells"].items()}


def at(editor, x, y):
    return int(round(editor[0] + x * SCALE)), int(round(editor[1] + y * SCALE))


def click(point):
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], check=True)
    subprocess.run(["xdotool", "mousemove", "1000", "760"], check=True)


def crop_face(picture, origin, box):
    """The part of a picture that shows a rectangle of face units, the face's top left being at origin."""
    x, y, w, h = box
    left, top = at(origin, x, y)
    right, bottom = at(origin, x + w, y + h)
    return picture.crop((left, top, right, bottom))


def tag_shown(editor, x, y):
    """The tag's ground colour at a point of the face."""
    r, g, b = screen().getpixel(at(editor, x, y))
    return abs(r - 0xbe) < 40 and abs(g - 0x78) < 40 and abs(b - 0x32) < 40


def matches(a, b):
    difference = ImageChops.difference(a, b).point(lambda v: 255 if v > 24 else 0).convert("L")
    return sum(1 for v in difference.getdata() if v) <= a.size[0] * a.size[1] // 100


def stand_in_requests(route):
    with urllib.request.urlopen("http://127.0.0.1:47780/_standin/requests", timeout=5) as answer:
        return [r for r in json.load(answer) if r.get("route") == route]


def start_sender(*extra):
    log = os.path.join(work, "sender-%d.log" % len(children))
    process = spawn([PY, os.path.join(ROOT, "tools/stream_sender.py"), "--packets", "10000000", "--log", log, *extra],
                    stdout=subprocess.PIPE)
    return int(first_line(process, "PORT")), log


def main():
    home = os.path.join(work, "home")
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), AVAHI_COMPAT_NOWARN="1")
    for name in ("QUORVEL_SETTINGS_NS", "QUORVEL_CONNECT_ON_LOAD", "QUORVEL_FACE_ART_DIR",
                 "QUORVEL_SNAPSHOT_CONNECTED", "QUORVEL_SNAPSHOT_DEMO"):
        os.environ.pop(name, None)
    settings = os.path.join(home, ".config/PalisorAudio/Quorvel.settings")
    subprocess.run(["bash", os.path.join(ROOT, "tools/install-vst3.sh")], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, TAVLO_BUILD_DIR=BUILD))
    bundle = os.path.join(home, ".vst3/Tavlo Receiver.vst3")

    start_display()
    spawn([PY, os.path.join(ROOT, "tools/standin.py"), "--port", "47780", "--data-dir", os.path.join(work, "standin")],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("stand-in", stand_in_answers, 15)
    # Sealed packets of 128 frames fit the engine's largest datagram (1108 bytes) with their seal.
    coded_port, coded_log = start_sender("--code", CODE)

    host = Host(bundle)
    wait_for("editor on screen", lambda: host.editor, 60)
    editor = host.editor
    check("editor is 308 x 308", editor[2:] == (308, 308), str(editor))
    wells = face_layout()
    ex, ey, ew, eh = wells["entry"]
    gx, gy, gw, gh = wells["glass"]

    # Signed out: the sign-in screen's link opens its code field; a pasted code and return sign in.
    click(at(editor, 140, 259.8))
    subprocess.run(["xdotool", "type", "--delay", "30", "e2e-pasted-code"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    idle = Image.open(os.path.join(ROOT, "tests/face/snapshots/idle.png")).convert("RGB")
    try:
        wait_for("token stored", lambda: os.path.exists(settings) and "e2e-pasted-code" in open(settings).read(), 20)
        wait_for("the face instead of the sign-in screen",
                 lambda: matches(crop_face(screen(), editor, wells["glass"]), crop_face(idle, (0, 0), wells["glass"])),
                 10)
        check("a pasted code signs in and the sign-in screen hides", True)
    except TimeoutError as e:
        screen().save(os.path.join(BUILD, "face-e2e-last-screen.png"))
        check("a pasted code signs in and the sign-in screen hides", False, str(e))

    # Type the connection into the field with real key events, then press "go" (the tag at the field's right).
    click(at(editor, ex + 20, ey + eh / 2))
    subprocess.run(["xdotool", "type", "--delay", "30", "%s@127.0.0.1:%d" % (CODE, coded_port)], check=True)
    heard_before = len(host.audio)
    tag = (ex + ew - 7.5 - 4, ey + eh / 2)
    wait_for("go tag drawn", lambda: tag_shown(editor, *tag), 15)
    click(at(editor, *tag))
    try:
        wait_for("the sender's ramp at the output", lambda: host.hears_ramp(heard_before), 30)
        check("typed code connects and the output carries the sealed stream", True)
    except TimeoutError:
        check("typed code connects and the output carries the sealed stream", False,
              "output %s; the sender got %r" % (host.audio[-2:], open(coded_log).read()[:300]))

    try:
        wait_for("metadata request", lambda: [r for r in stand_in_requests("meta")
                                              if r["path"] == "/live/%s/meta" % CODE], 20)
        reference = Image.open(os.path.join(ROOT, "tests/face/snapshots/playing.png")).convert("RGB")
        regions = {"sender line": (gx + 2, gy + 3, gw * 0.6, 12), "entry area": (ex, ey, ew, eh)}

        def shown():
            picture = screen()
            return all(matches(crop_face(picture, editor, box), crop_face(reference, (0, 0), box))
                       for box in regions.values())

        wait_for("the stand-in's sender and title on the face", shown, 20)
        check("sender name and title from the metadata appear", True)
    except TimeoutError as e:
        screen().save(os.path.join(BUILD, "face-e2e-last-screen.png"))
        check("sender name and title from the metadata appear", False, str(e))

    # Stop, then pick a sender that avahi publishes.
    click(at(editor, *tag))
    lx, ly, lw, lh = wells["local"]
    nothing_found = crop_face(screen(), editor, wells["local"])
    open_port, open_log = start_sender("--bind", "127.0.0.2")
    spawn(["avahi-publish", "-a", "-R", "e2ebooth.local", "127.0.0.2"], stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    spawn(["avahi-publish", "-s", "-H", "e2ebooth.local", "E2E Booth", "_quorvel._udp", str(open_port)],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    baseline = mapped_windows()
    try:
        # The menu lists what discovery has resolved when it opens: wait until the box counts the sender.
        wait_for("the published sender counted in the box",
                 lambda: not matches(crop_face(screen(), editor, wells["local"]), nothing_found), 30)

        def menu_open():
            click(at(editor, lx + lw / 2, ly + lh / 2))
            try:
                return wait_for("menu", lambda: mapped_windows() > baseline, 1.0)
            except TimeoutError:
                return False

        wait_for("sender menu with the published sender", menu_open, 30)
        heard_before = len(host.audio)
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        wait_for("subscription", lambda: "53554253" in open(open_log).read(), 15)
        wait_for("the picked sender's stream at the output", lambda: host.hears_ramp(heard_before), 30)
        check("published sender appears in the menu and connects when picked", True)
    except TimeoutError as e:
        check("published sender appears in the menu and connects when picked", False, str(e))

    host.quit()
    check("host closes the editor and unloads the plug-in cleanly", host.process.returncode == 0,
          "exit %s" % host.process.returncode)


def stand_in_answers():
    try:
        stand_in_requests("meta")
        return True
    except OSError:
        return False


def mapped_windows():
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    ids = re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M)
    count = 0
    for window in ids:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        count += "IsViewable" in info
    return count


if __name__ == "__main__":
    try:
        main()
    finally:
        cleanup()
    sys.exit(1 if failures else 0)
