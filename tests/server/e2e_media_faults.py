#!/usr/bin/env python3
"""End-to-end checks of media that fail, through the pipe under Wine: the client hears of each failure
once, with the file's name, and the layer goes on with its next item.

usage: e2e_media_faults.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from engine_e2e import check, check_eq, run_cases, start_served, winpath  # noqa: E402
from e2e_frames import BLUE, MEDIA, RED, colour_source, ffmpeg, png, stop, wait_cells  # noqa: E402

ONLY = sys.argv[4:]


def mdat_payload(data):
    """Offset and length of the movie's frame data (its top-level mdat box)."""
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = len(data) - at
        if kind == b"mdat":
            return at + head, size - head
        check(size >= head, "box sizes of the movie")
        at += size
    raise AssertionError("no mdat box")


def damaged_hap(name, good_seconds, seconds):
    """A HAP movie of `seconds` whose frame data after about `good_seconds` is overwritten: its
    container is whole, and its first frames decode."""
    path = os.path.join(MEDIA, name)
    if not os.path.exists(path):
        ffmpeg("whole-" + name, *colour_source(RED, seconds=seconds), "-c:v", "hap", "-format", "hap")
        with open(os.path.join(MEDIA, "whole-" + name), "rb") as f:
            data = bytearray(f.read())
        start, length = mdat_payload(data)
        cut = start + length * good_seconds // seconds
        data[cut:start + length] = b"\xff" * (start + length - cut)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)
    return winpath(path)


def errors_about(c, name):
    return [m["text"] for m in c.received
            if isinstance(m, dict) and m.get("event") == "error" and m.get("text", "").startswith(name + ": ")]


def case_frames_that_fail_while_playing():
    # Good frames for 8 s: time enough for a busy machine's snapshot to catch the movie before it fails.
    bad = damaged_hap("bad-after-8s.mov", 8, 20)
    blue = png("blue.png", BLUE)
    e, c = start_served("midplay")
    try:
        r = c.request({"cmd": "outputs", "composition": {"width": 192, "height": 108}, "outputs": []})
        check(r["ok"], "outputs: %r" % r)
        program = {"rev": 1, "media": {"bad": {"path": bad, "duration": 20}, "blue": {"path": blue, "duration": 3600}},
                   "playlists": [{"id": "P", "layer": 1,
                                  "items": [{"id": "m", "media": "bad"}, {"id": "b", "media": "blue"}]}]}
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "P"}})["ok"], "play")
        first = c.status(lambda m: m.get("layer") == 1 and m.get("item") == "m")
        movie_start = first["time"] - first["elapsed"]
        wait_cells(c, [RED], 1, 1, what="the movie's good frames")
        # Its frames fail from 8 s on, and it lasts 20 s: only the failure brings the next item this soon.
        try:
            after = c.status(lambda m: m.get("layer") == 1 and m.get("item") == "b" and m.get("state") == "playing",
                             timeout=15)
        except AssertionError:
            raise AssertionError("the layer did not go on past the failed movie within 15 s")
        # Frames are decoded ahead of time; the failure counts when the first damaged frame is due, so
        # the good ones before it all play (a late status only makes this later).
        check(after["time"] - movie_start >= 7.9,
              "the movie was cut at %.2f s of play, before its first damaged frame (8 s)" % (after["time"] - movie_start))
        wait_cells(c, [BLUE], 1, 1, what="the next item after the failed movie")
        time.sleep(1.0)  # a repeated report would come within a few frames
        stop(e, c)
        texts = errors_about(c, "bad-after-8s.mov")
        others = [m for m in c.received if isinstance(m, dict) and m.get("event") == "error"]
        check_eq(len(texts), 1, "error events naming the movie among %r" % others)
        check("frame" in texts[0], "the error says which frame failed: %r" % texts[0])
    finally:
        e.kill()


def case_missing_movie_reported_once():
    """A fresh engine plays a picture, then a movie that is not there. The pictures and the sound both
    find it missing, the sound because it opens every item's media for its sound; the client hears it
    once."""
    blue = png("blue.png", BLUE)
    missing = os.path.join(MEDIA, "missing.mov")
    check(not os.path.exists(missing), "missing.mov must not exist")
    e, c = start_served("missing")
    try:
        r = c.request({"cmd": "outputs", "composition": {"width": 192, "height": 108}, "outputs": []})
        check(r["ok"], "outputs: %r" % r)
        program = {"rev": 1, "media": {"blue": {"path": blue, "duration": 1}, "gone": {"path": winpath(missing), "duration": 5}},
                   "playlists": [{"id": "P", "layer": 1,
                                  "items": [{"id": "b", "media": "blue"}, {"id": "m", "media": "gone"}]}]}
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "P"}})["ok"], "play")
        deadline = time.time() + 15
        while not errors_about(c, "missing.mov") and time.time() < deadline:
            time.sleep(0.05)
        check(errors_about(c, "missing.mov"), "no error event naming missing.mov within 15 s")
        time.sleep(1.5)  # the other side's find comes within a few frames of the first
        stop(e, c)
        check_eq(errors_about(c, "missing.mov"), ["missing.mov: cannot open the file"], "error events for the movie")
    finally:
        e.kill()


CASES = [case_frames_that_fail_while_playing, case_missing_movie_reported_once]


def main():
    return run_cases(CASES, only=ONLY)


if __name__ == "__main__":
    sys.exit(main())
