#!/usr/bin/python3
"""Tavlo Uploader's snapshot mode, run as the real program on the test display.

    snapshot_mode.py faces APP REFERENCE_DIR [--update]
        Every demo state (and an unlisted one) through QUORVEL_HELPER_SNAPSHOT and QV_HELPER_SNAP_FACE: the
        picture's size, the picture against the committed reference (a small pixel tolerance), and the drawn
        record's words, menu lines and events against what the faces show, and each word's contrast against the
        picture painted without words (QV_HELPER_GROUND). --update rewrites the references.

    snapshot_mode.py autostage APP STANDIN_SCRIPT
        The scripted upload (QV_HELPER_AUTOSTAGE) against the service stand-in on its fixed port, in a network
        namespace of its own: its three pictures, the link edit it sends, and the end of the program. While it
        runs the window is dragged by its header: it moves, and no window position is stored.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

import numpy as np
from PIL import Image

INK, LIGHT, GREY, PLATE_GREY, ORANGE, TAG_INK = "1D1D1B", "E2E1DB", "969591", "54534F", "E29646", "FAF0E1"
FULL, IDLE, SIGNED_OUT, INTRO1, INTRO2, SETTINGS, SETTINGS_EMPTY = 453, 292, 312, 329, 312, 346, 252
VERSION_LINE = "tavlo uploader 2.0.2"

# case name -> (QV_HELPER_SNAP_FACE, QUORVEL_SNAPSHOT_DEMO set, window height, words that must be drawn as
# (text, colour, surface), words that must not be drawn, menu lines, events)
CASES = {
    "idle": ("idle", False, IDLE,
             [("drop your track here", LIGHT, "glass"), ("wav, aiff, flac or mp3 - up to 500 mb", GREY, "glass"),
              ("or click to choose one", GREY, "glass"), ("settings", INK, "plate")],
             ["let go to upload"], [], []),
    "dragover": ("dragover", False, IDLE, [("let go to upload", ORANGE, "glass")], ["drop your track here"], [], []),
    "staging": ("staging", False, FULL,
                [("harbour lights (rough 2).wav", GREY, "glass"), ("3:41", ORANGE, "glass"), ("play", TAG_INK, "tag"),
                 ("lossless - 44.1 / 24", GREY, "glass"), ("name", INK, "plate"), ("message", INK, "plate"),
                 ("disappears in", INK, "plate"), ("7 days", LIGHT, "glass"), ("pin", INK, "plate"),
                 ("downloads", INK, "plate"), ("off - listen only", LIGHT, "glass"), ("get your link", INK, "plate"),
                 ("add a message", GREY, "glass"), ("no pin", GREY, "glass")],
                ["track name"], [], []),
    "staging-empty": ("staging-empty", False, FULL,
                      [("track name", GREY, "glass"), ("add a message", GREY, "glass"), ("no pin", GREY, "glass")],
                      [], [], []),
    "staging-long": ("staging-long", False, FULL, [], [], [], []),
    "uploading": ("uploading", False, FULL,
                  [("42%", ORANGE, "glass"), ("cancel", TAG_INK, "tag"),
                   ("uploading - fill these in meanwhile", PLATE_GREY, "plate"), ("get your link", PLATE_GREY, "plate")],
                  ["play"], [], []),
    "ready": ("ready", False, FULL,
              [("your link", GREY, "glass"), ("7 days", ORANGE, "glass"), ("click to copy it again", GREY, "glass"),
               ("harbour lights (rough 2).wav - lossless - 44.1 / 24", GREY, "glass"), ("7 days", GREY, "glass"),
               ("off - listen only", GREY, "glass"), ("share link", INK, "plate"), ("send another", INK, "plate")],
              ["get your link", "link copied"], [], []),
    "confirm": ("confirm", False, FULL,
                [("allow downloads?", LIGHT, "menu"), ("everyone with this link will be able to", GREY, "menu"),
                 ("download the file.", GREY, "menu"), ("allow downloads", TAG_INK, "tag"), ("cancel", LIGHT, "menu"),
                 ("harbour lights (rough 2)", LIGHT, "glass"), ("v3 with the new chorus", LIGHT, "glass"),
                 ("4821", LIGHT, "glass")],
                [], [], []),
    "confirm-demo": ("confirm", True, FULL,
                     [("midnight drive (mix 3).wav", GREY, "glass"), ("midnight drive (mix 3)", LIGHT, "glass"),
                      ("mix 3 with the new chorus", LIGHT, "glass")],
                     ["v3 with the new chorus"], [], []),
    "shared": ("shared", False, FULL, [("link copied", PLATE_GREY, "plate"), ("share link", INK, "plate")], [], [],
               ["copied", "share menu"]),
    "intro1": ("intro1", False, INTRO1,
               [("drop a track here,", LIGHT, "glass"), ("get a private link", LIGHT, "glass"),
                ("wav, aiff, flac or mp3 - up to 500 mb", GREY, "glass"), ("next", INK, "plate")],
               [], [], []),
    "intro2": ("intro2", False, INTRO2,
               [("or never open this at all", LIGHT, "glass"),
                ("bounce from your DAW into a folder: it sends", GREY, "glass"),
                ("itself and files the finished ones.", GREY, "glass"), ("set up bounce folder", INK, "plate"),
                ("maybe later", INK, "plate"), ("you can set this up any time in settings.", PLATE_GREY, "plate")],
               [], [], []),
    "settings": ("settings", False, SETTINGS,
                 [("back", INK, "plate"), ("bounce folder", INK, "plate"), ("change", TAG_INK, "tag"),
                  ("/home/you/Music/tavlo", LIGHT, "glass"), ("watching - 3 tracks sent from this folder", PLATE_GREY, "plate"),
                  ("stop watching", INK, "plate"), ("tracks the folder sends", INK, "plate"),
                  ("7 days", LIGHT, "glass"), ("off - listen only", LIGHT, "glass"),
                  ("off - notification only", LIGHT, "glass")],
                 [], [], []),
    "settings-empty": ("settings-empty", False, SETTINGS_EMPTY,
                       [("drop a bounce in a folder and it sends itself.", GREY, "glass"),
                        ("finished files move to a sent folder.", GREY, "glass"), ("not watching", INK, "plate"),
                        ("set up bounce folder", INK, "plate")],
                       [], [], []),
    "acctpop": ("acctpop", False, IDLE,
                [("open the studio", LIGHT, "menu"), ("settings", LIGHT, "menu"), ("sign out", LIGHT, "menu"),
                 (VERSION_LINE, GREY, "menu")],
                [], None, []),
    "acctpop-out": ("acctpop-out", False, SIGNED_OUT,
                    [("sign in to use tavlo", LIGHT, "glass"), ("sign in", LIGHT, "menu"),
                     ("open the studio", LIGHT, "menu"), (VERSION_LINE, GREY, "menu")],
                    ["sign out"], ["picture: default", "sign in", "open the studio", VERSION_LINE], []),
    "unlisted": ("no-such-face", False, SIGNED_OUT,
                 [("sign in to use tavlo", LIGHT, "glass"), ("(it's free)", LIGHT, "glass"), ("sign in", INK, "plate")],
                 [], [], []),
}

# Every drawn word reads against the pixels under it at these contrast ratios or more (WCAG 2 AA): small text
# (under 18 pt, 24 px) at 4.5:1, larger text at 3:1.
MIN_CONTRAST = 4.5
MIN_CONTRAST_LARGE = 3.0
LARGE_TEXT_PX = 24
SNAPSHOT_SCALE = 2
ELLIPSIS = "\u2026"

# The user's own texts a case shows shortened, as their first letters.
SHORTENED = {"staging-long": ["night drive (mix 3) - extended", "night drive (mix 3) -"]}

DIFFERENT_CHANNEL = 40      # a pixel differs when one channel is further off than this
MAX_DIFFERENT_SHARE = 0.003  # of all pixels
RUN_TIMEOUT_S = 120
PARALLEL_RUNS = 4

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run_app(app, home, env_extra, timeout=RUN_TIMEOUT_S):
    env = dict(os.environ)
    for name in ("QUORVEL_HELPER_SNAPSHOT", "QV_HELPER_SNAP_FACE", "QUORVEL_SNAPSHOT_DEMO", "QV_HELPER_AUTOSTAGE",
                 "QV_HELPER_DRAWN", "QV_HELPER_TRACE", "QUORVEL_SETTINGS_NS"):
        env.pop(name, None)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "QV_HELPER_NO_CLIPBOARD": "1"})
    env.update(env_extra)
    return subprocess.Popen([app], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def compare_pictures(name, made, reference):
    a = np.asarray(Image.open(made).convert("RGBA"), dtype=np.int16)
    b = np.asarray(Image.open(reference).convert("RGBA"), dtype=np.int16)
    if not check(a.shape == b.shape, f"{name}: picture {a.shape} against reference {b.shape}"):
        return
    different = (np.abs(a - b).max(axis=2) > DIFFERENT_CHANNEL).mean()
    check(different <= MAX_DIFFERENT_SHARE, f"{name}: {different:.2%} of the pixels differ from the reference")


def check_record(name, record, case):
    _, _, _, present, absent, menu, events = case
    words = record["words"]
    check(list(record.keys()) == ["words", "menu", "events"], f"{name}: record keys {list(record.keys())}")
    drawn = {(w["text"], w["colour"], w["on"]) for w in words}
    for word in present:
        check(word in drawn, f"{name}: {word} not drawn; drawn: {sorted(drawn)}")
    texts = {w["text"] for w in words}
    for text in absent:
        check(text not in texts, f"{name}: {text!r} drawn but should not be")
    for w in words:
        check(re.fullmatch(r"[0-9A-F]{6}", w["colour"]) is not None, f"{name}: colour {w['colour']}")
        check(w["on"] in ("plate", "glass", "tag", "menu"), f"{name}: surface {w['on']}")
        check(w["font"] != "", f"{name}: {w['text']} without a font")
    if menu is not None:
        check(record["menu"] == menu, f"{name}: menu lines {record['menu']}")
    check(record["events"] == events, f"{name}: events {record['events']}")
    if name == "staging-long":
        line = [w["text"] for w in words if w["text"].startswith("night drive (mix 3) - extended")]
        check(len(line) == 1 and line[0].endswith("\u2026"), f"{name}: shortened file line {line}")
    if name == "acctpop":
        check(record["menu"][0] == "picture: photo" and record["menu"][-4:] ==
              ["open the studio", "settings", "sign out", VERSION_LINE], f"{name}: menu lines {record['menu']}")


def luminance(rgb):
    """Relative luminance of sRGB colours (an array whose last axis holds R, G, B in 0..255)."""
    c = np.asarray(rgb, dtype=np.float64) / 255.0
    linear = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return linear @ np.array([0.2126, 0.7152, 0.0722])


def contrast(a, b):
    high, low = max(a, b), min(a, b)
    return (high + 0.05) / (low + 0.05)


def box_of(picture, word):
    """The pixels of a word's line box in a picture taken at the snapshot scale."""
    x, y, width, height = (SNAPSHOT_SCALE * v for v in word["box"])
    return picture[max(int(np.floor(y)), 0):int(np.ceil(y + height)),
                   max(int(np.floor(x)), 0):int(np.ceil(x + width))].reshape(-1, 3)


def ink_of(word):
    return np.array([int(word["colour"][i:i + 2], 16) for i in (0, 2, 4)])


def word_contrast(ground, word):
    """A word's ink against the ground under its line box at its worst: the ground pixel nearest the ink."""
    under = luminance(box_of(ground, word))
    if under.size == 0:
        return None
    ink = luminance(ink_of(word))
    high, low = np.maximum(under, ink), np.minimum(under, ink)
    return float(((high + 0.05) / (low + 0.05)).min())


# Cases whose panel is dimmed behind a modal card, by the card's first word: every word drawn before it stands on
# the inactive panel, which is not there to be read while the card asks (WCAG's inactive-component exception).
DIMMED_BEFORE = {"confirm": "allow downloads?", "confirm-demo": "allow downloads?"}


def active_words(name, words):
    texts = [w["text"] for w in words]
    card = DIMMED_BEFORE.get(name)
    if card is None:
        return words
    if not check(card in texts, f"{name}: the card's {card!r} is not drawn"):
        return words
    return words[texts.index(card):]


def check_contrast(name, ground_picture, words):
    """Each word's ink against the picture painted without words, so the measure is the real ground (plate
    grain, glass gradient, shadows) and never a glyph's own edge."""
    ground = np.asarray(Image.open(ground_picture).convert("RGB"))
    for w in active_words(name, words):
        ratio = word_contrast(ground, w)
        if not check(ratio is not None, f"{name}: {w['text']!r} has an empty box {w['box']}"):
            continue
        floor = MIN_CONTRAST_LARGE if w["box"][3] >= LARGE_TEXT_PX else MIN_CONTRAST
        check(ratio >= floor, f"{name}: {w['text']!r} ({w['colour']} on {w['on']}) at {ratio:.2f}:1, needs {floor}:1")


def check_whole_words(name, words, shortened):
    """No line is cut inside a word; only the texts a user gives (names, paths, addresses) may be shortened."""
    for w in words:
        if ELLIPSIS in w["text"]:
            check(any(w["text"].startswith(text) for text in shortened),
                  f"{name}: {w['text']!r} is cut; it may only be a shortened {shortened}")


def faces(app, reference_dir, update):
    work = tempfile.mkdtemp(prefix="tavlo-snap-")
    try:
        names = list(CASES)
        running = {}

        def start(name):
            case = CASES[name]
            home = os.path.join(work, name)
            os.makedirs(home)
            extra = {"QUORVEL_HELPER_SNAPSHOT": os.path.join(home, "face.png"), "QV_HELPER_SNAP_FACE": case[0],
                     "QV_HELPER_DRAWN": os.path.join(home, "drawn.json"),
                     "QV_HELPER_GROUND": os.path.join(home, "ground.png")}
            if case[1]:
                extra["QUORVEL_SNAPSHOT_DEMO"] = "1"
            running[name] = run_app(app, home, extra)

        for name in names[:PARALLEL_RUNS]:
            start(name)
        for index, name in enumerate(names):
            process = running.pop(name)
            output = process.communicate(timeout=RUN_TIMEOUT_S)[0].decode(errors="replace")
            if index + PARALLEL_RUNS < len(names):
                start(names[index + PARALLEL_RUNS])
            home = os.path.join(work, name)
            picture, drawn, ground = (os.path.join(home, f) for f in ("face.png", "drawn.json", "ground.png"))
            if not check(process.returncode == 0 and all(os.path.exists(f) for f in (picture, drawn, ground)),
                         f"{name}: exit {process.returncode}, picture or record missing\n{output}"):
                continue
            height = CASES[name][2]
            check(Image.open(picture).size == (776, 2 * height),
                  f"{name}: picture {Image.open(picture).size}, expected (776, {2 * height})")
            with open(drawn, "rb") as f:
                raw = f.read()
            check(b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b""), f"{name}: record lines end in CR LF")
            record = json.loads(raw.decode("utf-8"))
            check_record(name, record, CASES[name])
            check(Image.open(ground).size == Image.open(picture).size, f"{name}: ground {Image.open(ground).size}")
            check_contrast(name, ground, record["words"])
            check_whole_words(name, record["words"], SHORTENED.get(name, []))
            reference = os.path.join(reference_dir, name + ".png")
            if update:
                shutil.copyfile(picture, reference)
            elif check(os.path.exists(reference), f"{name}: no reference picture {reference}"):
                compare_pictures(name, picture, reference)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_settings(home, values):
    folder = os.path.join(home, ".config", "PalisorAudio")
    os.makedirs(folder, exist_ok=True)
    body = "".join(f'  <VALUE name="{k}" val="{v}"/>\n' for k, v in values.items())
    with open(os.path.join(folder, "Quorvel.settings"), "w") as f:
        f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n{body}</PROPERTIES>\n')


def write_wav(path, seconds=1.5, rate=44100):
    t = np.arange(int(rate * seconds)) / rate
    samples = (0.4 * np.sin(2 * np.pi * 330 * t) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def window_position():
    """The uploader window's top-left corner on the screen, or None while it is not shown."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = re.search(r'"Tavlo Uploader": \(.*\)\s+\d+x\d+[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)', out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def window_shown():
    """The uploader window's top-left corner once the window is mapped on the screen, else None."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavlo Uploader$"], capture_output=True,
                         text=True).stdout.split()
    return window_position() if ids else None


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def control(base, what, body):
    request = urllib.request.Request(f"{base}/_standin/{what}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(request, timeout=10).close()


def autostage(app, standin_script):
    work = tempfile.mkdtemp(prefix="tavlo-autostage-")
    standin = None
    process = None
    try:
        standin = subprocess.Popen(["/usr/bin/python3", standin_script, "--port", "47780", "--data-dir",
                                    os.path.join(work, "service"), "--exit-with-parent"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:47780"

        def standin_up():
            try:
                return urllib.request.urlopen(base + "/_standin/instance", timeout=1).status == 200
            except OSError:
                return False

        if not check(wait_for(standin_up, 30), "the stand-in did not start"):
            return
        # The service holds the upload until the drag below is done, so the scripted run cannot end first.
        control(base, "answer", {"route": "upload", "hold": True, "times": 1})
        home = os.path.join(work, "home")
        write_settings(home, {"listenLaterToken": "tok-autostage"})
        audio = os.path.join(work, "take.wav")
        write_wav(audio)
        shots = os.path.join(work, "shots")
        os.makedirs(shots)
        process = run_app(app, home, {"QUORVEL_HELPER_SNAPSHOT": os.path.join(shots, "a.PNG"),
                                      "QV_HELPER_AUTOSTAGE": audio})

        # Drag the window by a bare part of its header strip while the run goes on, as a user does: once the
        # window is on the screen, and each step of the drag once the window has followed the one before.
        start = wait_for(window_shown, 30)
        if check(start is not None, "the snapshot window did not show"):
            grip = (start[0] + 100, start[1] + 30)
            subprocess.run(["xdotool", "mousemove", str(grip[0]), str(grip[1]), "mousedown", "1"], check=True)
            moved = start
            for dx, dy in ((20, 10), (40, 20)):
                subprocess.run(["xdotool", "mousemove", str(grip[0] + dx), str(grip[1] + dy)], check=True)
                target = (start[0] + dx, start[1] + dy)
                moved = wait_for(lambda: window_position() == target and target, 30) or window_position()
                if moved != target:
                    break
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            check(moved == (start[0] + 40, start[1] + 20), f"header drag moved the window from {start} to {moved}")
        control(base, "release", {"route": "upload"})

        output = process.communicate(timeout=RUN_TIMEOUT_S + 120)[0].decode(errors="replace")
        check(process.returncode == 0, f"the scripted run ended with {process.returncode}\n{output}")
        made = sorted(os.listdir(shots))
        check(made == ["a-1-uploading.png", "a-2-details.png", "a-3-ready.png"], f"pictures written: {made}")
        for picture in made:
            check(Image.open(os.path.join(shots, picture)).size == (776, 2 * FULL), f"{picture} size")

        with urllib.request.urlopen(base + "/_standin/requests", timeout=5) as answer:
            requests = json.load(answer)
        routes = [r.get("route") for r in requests]
        check("upload" in routes and "links" in routes, f"requests seen by the service: {routes}")
        edits = [r for r in requests if r.get("route") == "links"]
        if edits:
            body = json.loads(edits[-1].get("body") or "{}")
            check(body.get("title") == "b33 real run" and body.get("message") == "typed while uploading",
                  f"the link edit carried {body}")
        with open(os.path.join(home, ".config", "PalisorAudio", "Quorvel.settings")) as f:
            settings = f.read()
        check("helperWinX" not in settings and "helperWinY" not in settings,
              "a snapshot run stored the window position")
    finally:
        for p in (process, standin):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    mode = sys.argv[1]
    if mode == "faces":
        faces(sys.argv[2], sys.argv[3], "--update" in sys.argv)
    elif mode == "autostage":
        autostage(sys.argv[2], sys.argv[3])
    for failure in failures:
        print("FAIL:", failure)
    print(f"{mode}: {'ok' if not failures else str(len(failures)) + ' failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
