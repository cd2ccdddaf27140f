#!/usr/bin/env python3
"""End-to-end checks of the engine preview, the named views and recording under Wine: the preview
memory read by view_reader as a client reads it, views of the composition and of outputs, and
recordings read back from the engine's standard output.

usage: e2e_views.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE VIEW_READER_EXE [CASE ...]
"""
import json
import os
import subprocess
import sys
import time

READER = sys.argv[4]
sys.argv = sys.argv[:4] + sys.argv[5:]  # the shared helpers read their own arguments
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_e2e import WINE_RUN, Client, Engine, check, check_eq, run_cases  # noqa: E402
from e2e_frames import BLACK, BLUE, GREEN, RED, hap_q, near, png, show, still  # noqa: E402

ONLY = sys.argv[4:]
OPAQUE_BLACK = [0, 0, 0, 255]


def memory_name(tag):
    return "Local\\nuvra-e2e-%d-%s" % (os.getpid(), tag)


def read_view(name, *options, timeout=60):
    p = subprocess.run([WINE_RUN, READER, name, *map(str, options)], capture_output=True, timeout=timeout)
    check(p.returncode == 0, "view_reader %s: %s" % (name, p.stderr.decode("utf-8", "replace")))
    return json.loads(p.stdout.decode().strip().splitlines()[-1])


def read_view_until(name, predicate, what, timeout=30):
    """Reads fresh pictures until one satisfies the predicate."""
    deadline = time.time() + timeout
    got = read_view(name)
    while not predicate(got):
        if time.time() > deadline:
            raise AssertionError("%s: %s shows %r" % (what, name, got))
        got = read_view(name, "--after", got["sequence"])
    return got


def solid(picture, colour, tolerance=12):
    """Every pixel of the picture within tolerance of colour, and opaque."""
    return (near(picture["min"][:3], colour, tolerance) and near(picture["max"][:3], colour, tolerance)
            and picture["min"][3] == 255)


def start(tag, extra=()):
    e = Engine(tag, extra=["--idle-exit", "0", *extra])
    e.wait_serving()
    c = Client(e)
    c.hello()
    return e, c


def stop(e, c):
    c.request({"cmd": "quit"})
    check_eq(e.wait_exit(), 0, "exit code")
    c.close()


def play_still(c, colour_path, layer=1):
    r = c.request({"cmd": "program", "program": show({"p": still(colour_path)}, [
        {"id": "P", "layer": layer, "items": [{"id": "p", "media": "p", "loops": 0}]}])})
    check(r["ok"], "program: %r" % r)
    check(c.request({"cmd": "play", "target": {"kind": "playlist", "id": "P"}})["ok"], "play")


def recorded(c, n, timeout=60):
    """The n-th "recorded" event (from 1), whether or not a reply was awaited while it came."""
    deadline = time.time() + timeout
    while True:
        events = [m for m in list(c.received) if isinstance(m, dict) and m.get("event") == "recorded"]
        if len(events) >= n:
            return events[n - 1]
        check(time.time() < deadline, "no recorded event %d within %ss: %r" % (n, timeout, events))
        time.sleep(0.05)


def play_red_green_blue(c, outputs, record=None):
    """Plays 10 frames of red, 10 of green, then blue, at 25 frames a second, on a 64 x 36 composition
    with these outputs; with `record`, a "record" request goes in the same write as the play."""
    clip = hap_q("red_green_blue.mov", [RED, GREEN, BLUE], seconds_each=0.4, size="64x36")
    r = c.request({"cmd": "outputs", "composition": {"width": 64, "height": 36}, "outputs": outputs})
    check(r["ok"] and all(o["ok"] for o in r.get("outputs", [])), "outputs: %r" % r)
    r = c.request({"cmd": "program", "program": show(
        {"m": {"path": clip, "duration": 1.2, "fps": 25}},
        [{"id": "P", "layer": 1, "items": [{"id": "m", "media": "m", "loops": 0}]}])})
    check(r["ok"], "program: %r" % r)
    play = {"cmd": "play", "target": {"kind": "playlist", "id": "P"}}
    if record is None:
        check(c.request(play)["ok"], "play")
        return
    # One write: the engine takes both in the same turn, so the clip has started no longer before the
    # recording than its first frame takes to be drawn, however slowly a busy machine reads the pipe.
    c.send_raw(json.dumps(play) + "\n" + json.dumps(record))
    check(c.reply()["ok"], "play")
    check(c.reply()["ok"], "record")


RECORD_15 = {"cmd": "record", "frames": 15, "fps": 25}


def recorded_colours(e, c):
    """Names the colour of each frame of the recording of 15 frames: R, G or ?."""
    m = recorded(c, 1)
    check_eq((m["frames"], m["why"]), (15, ""), "recorded")
    stop(e, c)
    colours = [colour_of(f) for f in frames_of(e.stdout(), 64, 36)]
    return "".join("R" if x and near(x, RED) else "G" if x and near(x, GREEN) else "?" for x in colours), colours


# ---------------------------------------------------------------- cases

def case_engine_preview():
    name = memory_name("preview")
    e, c = start("preview", ["--preview", name])
    try:
        play_still(c, png("red.png", RED))
        got = read_view_until(name, lambda p: solid(p, RED), "the preview of a red picture")
        check_eq((got["magic"], got["version"], got["width"], got["height"]), ("NPPV", 1, 384, 216), "header")
        check_eq(got["sequence"] % 2, 0, "whole pictures have an even sequence")
        # At most 30 pictures a second of engine time, which runs with the system clock here.
        counted = read_view(name, "--watch-ms", 2000)["pictures"]
        check(0 < counted <= 62, "pictures in 2 s: %d" % counted)
        stop(e, c)
    finally:
        e.kill()


def case_views():
    e, c = start("views")
    try:
        play_still(c, png("green.png", GREEN))
        r = c.request({"cmd": "outputs", "outputs": [{"id": "A", "kind": "offscreen", "size": [128, 72]}]})
        check(r["ok"] and r["outputs"][0]["ok"], "outputs: %r" % r)
        refusals = [
            ({"cmd": "preview_view", "name": "x"}, "a view needs a name of its own"),
            ({"cmd": "preview_view", "view": "v"}, "a view needs the name of its shared memory"),
        ]
        for request, error in refusals:
            r = c.request(request)
            check_eq((r["ok"], r.get("error")), (False, error), json.dumps(request))

        whole, of_a, of_none = memory_name("whole"), memory_name("a"), memory_name("none")
        for view, memory, output in [("whole", whole, ""), ("a", of_a, "A"), ("none", of_none, "Z")]:
            r = c.request({"cmd": "preview_view", "view": view, "name": memory, "output": output})
            check(r["ok"], "preview_view %s: %r" % (view, r))
        got = read_view_until(whole, lambda p: solid(p, GREEN), "view of the composition")
        check_eq((got["width"], got["height"]), (640, 360), "a view of the composition")
        got = read_view_until(of_a, lambda p: solid(p, GREEN), "view of output A")
        check_eq((got["width"], got["height"]), (128, 72), "a small output is not enlarged")
        got = read_view(of_none)
        check(got["min"] == OPAQUE_BLACK and got["max"] == OPAQUE_BLACK, "an unknown output shows black: %r" % got)

        # The view follows its output's size.
        r = c.request({"cmd": "outputs", "outputs": [{"id": "A", "kind": "offscreen", "size": [64, 64]}]})
        check(r["ok"], "outputs: %r" % r)
        got = read_view_until(of_a, lambda p: (p["width"], p["height"]) == (64, 64), "view of the resized output")
        # The square output letterboxes the wide composition; the view shows just that.
        check(near(got["centre"][:3], GREEN) and got["min"] == OPAQUE_BLACK, "the resized output: %r" % got)

        # Closing a view leaves its last picture, with a stamp that stops moving, to a reader that holds it.
        holder = subprocess.Popen([WINE_RUN, READER, of_a, "--hold-ms", "3000"], stdout=subprocess.PIPE)
        held = json.loads(holder.stdout.readline())
        check(c.request({"cmd": "preview_view", "view": "a", "close": True})["ok"], "close")
        closed_at = time.time()
        last = json.loads(holder.stdout.read().decode().strip())
        check_eq(holder.wait(30), 0, "view_reader holding the closed view")
        check(last["sequence"] >= held["holding"] and near(last["centre"][:3], GREEN), "last picture %r" % last)
        check(last["age_ms"] >= 1000 * (time.time() - closed_at) - 1500, "the stamp stopped: %r" % last)
        stop(e, c)
    finally:
        e.kill()


def frames_of(data, width, height):
    size = width * height * 4
    check_eq(len(data) % size, 0, "the stream holds whole frames")
    return [data[i:i + size] for i in range(0, len(data), size)]


def colour_of(frame):
    """The frame's colour when every pixel has it (within 12), else None."""
    first = tuple(frame[0:3])
    for i in range(0, len(frame), 4 * 97):
        if not near(frame[i:i + 3], first):
            return None
    return first


def case_recording():
    e, c = start("record")
    try:
        r = c.request({"cmd": "outputs", "composition": {"width": 64, "height": 36},
                       "outputs": [{"id": "W", "kind": "window", "rect": [10, 10, 64, 64]}]})
        check(r["ok"], "outputs: %r" % r)
        play_still(c, png("blue.png", BLUE))
        counts = []
        for request, frames in [({"seconds": 2, "fps": 25}, 50), ({"seconds": 1.01, "fps": 30}, 31),
                                ({"seconds": 10, "frames": 5}, 5)]:
            r = c.request({"cmd": "record", **request})
            check_eq((r["ok"], r.get("frames")), (True, frames), json.dumps(request))
            m = recorded(c, len(counts) + 1)
            check_eq((m["frames"], m["wanted"], m["why"]), (frames, frames, ""), json.dumps(request))
            counts.append(frames)
        r = c.request({"cmd": "record", "output": "W", "frames": 3})
        check(r["ok"], "record of a window output: %r" % r)
        m = recorded(c, 4)
        check_eq((m["frames"], m["why"]), (0, "the output it records is not open"), "a window output")
        # A new recording ends the running one first, so the client knows where its frames stop.
        check(c.request({"cmd": "record", "frames": 100000})["ok"], "long recording")
        time.sleep(0.5)
        check(c.request({"cmd": "record", "frames": 2})["ok"], "replacing recording")
        m = recorded(c, 5)
        check_eq(m["why"], "a new recording replaced it", "replaced")
        check(0 < m["frames"] < 100000, "frames before the replacement: %r" % m)
        counts.append(m["frames"])
        m = recorded(c, 6)
        check_eq((m["frames"], m["why"]), (2, ""), "the replacing recording")
        counts.append(2)
        r = c.request({"cmd": "record"})
        check_eq((r["ok"], r.get("error")), (False, "record needs seconds or frames"), "record without a length")
        stop(e, c)
        frames = frames_of(e.stdout(), 64, 36)
        check_eq(len(frames), sum(counts), "frames in the stream %r" % counts)
        bad = [i for i, f in enumerate(frames) if not near(colour_of(f) or (-99, 0, 0), BLUE)]
        check(not bad, "frames not wholly the played picture: %r" % bad[:10])
        check("recorded 50 of 50 frames" in e.log() and
              "recorded 0 of 3 frames: the output it records is not open" in e.log(), e.log())
    finally:
        e.kill()


def case_recording_reaches_back_to_a_clip_start():
    e, c = start("reach")
    try:
        play_red_green_blue(c, [], record=RECORD_15)
        names, colours = recorded_colours(e, c)
        check_eq(names, "R" * 10 + "G" * 5, "the clip from its first frame (%r)" % colours)
    finally:
        e.kill()


def case_recording_a_slower_network_output():
    """An NDI output at 1 frame a second, recorded at 25: every written frame is drawn at its own
    time, not repeated from the output's last frame at its own rate."""
    e, c = start("record-ndi")
    try:
        # The first output paces the engine and is never throttled: N comes after it.
        play_red_green_blue(c, [{"id": "O", "kind": "offscreen", "size": [64, 36]},
                                {"id": "N", "kind": "ndi", "size": [64, 36], "hz": 1,
                                 "shm": memory_name("recorded")}], record=dict(RECORD_15, output="N"))
        names, colours = recorded_colours(e, c)
        check_eq(names, "R" * 10 + "G" * 5, "the clip from its first frame (%r)" % colours)
    finally:
        e.kill()


CASES = [case_engine_preview, case_views, case_recording, case_recording_reaches_back_to_a_clip_start,
         case_recording_a_slower_network_output]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, only=ONLY))
