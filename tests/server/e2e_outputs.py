#!/usr/bin/env python3
"""End-to-end checks of the engine's outputs under Wine: the "outputs" command, pacing by the first
output, the close box and the hide hot key.

usage: e2e_outputs.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE WINDOW_POKE_EXE [CASE ...]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_e2e as e2e  # noqa: E402  (reads WINE_RUN, ENGINE and CLIENT from the same arguments)
from engine_e2e import check, check_eq, run_cases, start_served  # noqa: E402
from e2e_frames import BLUE, RED, near, png  # noqa: E402  (test pictures made with ffmpeg)

POKE = sys.argv[4]
ONLY = sys.argv[5:]

WINDOW = {"id": "W", "kind": "window", "rect": [40, 40, 320, 180]}
OFFSCREEN = {"id": "A", "kind": "offscreen", "size": [640, 360], "hz": 60}


def poke(*args):
    p = subprocess.run([e2e.WINE_RUN, POKE] + list(args), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace").strip()


def started(tag):
    return start_served(tag)


def by_id(reply):
    return {o["id"]: o for o in reply["outputs"]}


def wait_log(engine, text, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in engine.log():
            return
        time.sleep(0.1)
    raise AssertionError("log lacks %r:\n%s" % (text, engine.log()))


def errors(client):
    return [m["text"] for m in client.received if isinstance(m, dict) and m.get("event") == "error"]


# ---------------------------------------------------------------- cases

def case_configuration():
    e, c = started("config")
    try:
        # The offscreen output is listed first, yet the window is ordered before it; failed outputs go last.
        doc = {"cmd": "outputs", "outputs": [OFFSCREEN, {"id": "X", "kind": "foo"}, WINDOW]}
        r = c.request(doc)
        check_eq(r["ok"], True, "outputs reply")
        check_eq([(o["id"], o["kind"], o["ok"]) for o in r["outputs"]],
                 [("W", "window", True), ("A", "offscreen", True), ("X", "foo", False)], "order")
        check_eq(r["outputs"][0], {"id": "W", "kind": "window", "ok": True, "opened": r["outputs"][0]["opened"],
                                   "pattern": "", "width": 320, "height": 180}, "window entry")
        check_eq(r["outputs"][1], {"id": "A", "kind": "offscreen", "ok": True, "opened": r["outputs"][1]["opened"],
                                   "pattern": "", "width": 640, "height": 360}, "offscreen entry")
        check_eq(r["outputs"][2], {"id": "X", "kind": "foo", "ok": False, "opened": 2, "pattern": "",
                                   "error": "unknown output kind foo"}, "unknown kind")
        check_eq(sorted(o["opened"] for o in r["outputs"]), [1, 2, 3], "opening serials")
        check("output X: unknown output kind foo" in errors(c), "error event: %r" % errors(c))
        first = by_id(r)
        rev = c.request({"cmd": "hello"})
        check("outputs_rev" not in rev, "second hello keeps to two keys")
        s = c.status(lambda m: m.get("outputs") == r["outputs"])
        rev1 = s["outputs_rev"]

        # The same document again: nothing reopens, the revision stays; settings still apply.
        same = dict(doc)
        same["outputs"] = [dict(OFFSCREEN, name="Left", pattern="grid"), {"id": "X", "kind": "foo"}, WINDOW]
        r2 = c.request(same)
        check_eq({k: v["opened"] for k, v in by_id(r2).items() if k != "X"}, {"W": first["W"]["opened"], "A": first["A"]["opened"]},
                 "same document keeps openings")
        check_eq(by_id(r2)["A"]["pattern"], "grid", "pattern applied in place")
        s = c.status(lambda m: m.get("outputs") == r2["outputs"])
        check_eq(s["outputs_rev"], rev1, "same document keeps outputs_rev")

        # Only the offscreen output's rate changes: it alone reopens. The failed output is tried again.
        changed = dict(doc)
        changed["outputs"] = [dict(OFFSCREEN, hz=30), {"id": "X", "kind": "foo"}, WINDOW]
        r3 = c.request(changed)
        o3 = by_id(r3)
        check_eq(o3["W"]["opened"], first["W"]["opened"], "window stays open")
        check(o3["A"]["opened"] > first["A"]["opened"], "offscreen reopened: %r" % r3)
        check(o3["X"]["opened"] > first["X"]["opened"], "failed output tried again: %r" % r3)
        check_eq(o3["A"]["pattern"], "", "a reopened output takes its settings anew")
        s = c.status(lambda m: m.get("outputs") == r3["outputs"])
        check_eq(s["outputs_rev"], rev1 + 1, "changed list raises outputs_rev")

        # An NDI output opens offscreen; a Spout output that cannot share here, and a screen that is
        # not there, are reported failed, never as working.
        r4 = c.request({"cmd": "outputs", "outputs": {
            "n": {"id": "N", "kind": "ndi", "shm": "nuvra-e2e-ndi"},
            "s": {"id": "S", "kind": "spout", "spout_name": "e2e"},
            "m": {"id": "M", "kind": "monitor", "monitor": 7}}})
        check_eq([(o["id"], o["ok"], o.get("error")) for o in r4["outputs"]],
                 [("N", True, None),
                  ("S", False, "Direct3D could not be shared with Spout"),
                  ("M", False, "that screen is not connected")], "failed kinds")
        # A screen named by a device no screen has falls back to its index; without one it fails.
        r5 = c.request({"cmd": "outputs", "outputs": [
            OFFSCREEN, {"id": "M", "kind": "monitor", "device": "NOPE", "monitor": 0},
            {"id": "M2", "kind": "monitor", "device": "NOPE"}]})
        check_eq([(o["id"], o["ok"], o.get("width"), o.get("height"), o.get("error")) for o in r5["outputs"]],
                 [("M", True, 1920, 1080, None), ("A", True, 640, 360, None),
                  ("M2", False, None, None, "that screen is not connected")], "monitors")
        # Two elements alike take over one old output between them; the other opens anew.
        r6 = c.request({"cmd": "outputs", "outputs": [OFFSCREEN, OFFSCREEN]})
        check_eq(r6["outputs"][0]["opened"], by_id(r5)["A"]["opened"], "one taken over")
        check(r6["outputs"][1]["opened"] > r6["outputs"][0]["opened"], "the twin opened anew: %r" % r6)
        check_eq(c.request({"cmd": "outputs", "outputs": []})["outputs"], [], "empty list")
    finally:
        c.close()
        e.kill()


def case_composition():
    e, c = started("composition")
    try:
        r = c.request({"cmd": "outputs", "composition": {"pace": "fps", "fps": 500, "width": 8, "height": 100},
                       "outputs": [WINDOW]})
        check(r["ok"], r)
        wait_log(e, "] rendering at the composition frame rate, 240 fps\n")
        # More than the screen can show: the screen's rate it is.
        wait_log(e, " fps (asked more, at most its refresh rate) on the engine's clock")
        check_eq(c.status(lambda m: m.get("outputs") == r["outputs"])["composition"], {"width": 16, "height": 100},
                 "clamped composition")
        # Without "composition" the screen paces again and the size stays.
        r = c.request({"cmd": "outputs", "outputs": [WINDOW]})
        wait_log(e, "] rendering at the first screen's refresh rate\n")
        wait_log(e, " fps (Auto) on the engine's clock")
        s = c.status(lambda m: m.get("pace_hz") == 0)
        check_eq(s["composition"], {"width": 16, "height": 100}, "composition kept")
    finally:
        c.close()
        e.kill()


def window_paced_at_30(tag):
    e, c = started(tag)
    r = c.request({"cmd": "outputs", "composition": {"pace": "fps", "fps": 30}, "outputs": [WINDOW, OFFSCREEN]})
    check(r["ok"], r)
    # Wine has no vertical-blank waits: the engine's clock paces at the rate asked for.
    wait_log(e, "] 30.000 fps (the frame rate) on the engine's clock: the refreshes cannot be counted of the "
                "first output (")
    return e, c


def cadence_rows(c, seconds):
    c.request({"cmd": "cadence", "on": True})
    time.sleep(seconds)
    return c.request({"cmd": "cadence", "on": False})


def case_window_pace():
    e, c = window_paced_at_30("pace")
    try:
        c.status(lambda m: m.get("pace_hz") == 30)
        # Cadence rows of the first output's presents: count, monotonic time, audio clock, frame time
        # and A/V offset, one per frame. Wine keeps no frame statistics, so nothing is "shown".
        r = cadence_rows(c, 1.0)
        rows = r["presents"]
        check(len(rows) >= 2 and all(len(row) == 5 for row in rows), "presents: %r" % rows[:3])
        counts = [row[0] for row in rows]
        check(counts == sorted(counts) and counts[-1] > counts[0], "present counts %r" % counts)
        # Two frames a busy machine bunches within a refresh show the same picture time: the pictures
        # never step back, and they go on.
        check(all(row[4] == 0 for row in rows) and all(b[3] >= a[3] for a, b in zip(rows, rows[1:])) and
              rows[-1][3] > rows[0][3],
              "frame times and offsets: %r" % [(a, b) for a, b in zip(rows, rows[1:]) if b[3] < a[3] or b[4] != 0])
        check_eq(r["shown"], [], "shown under Wine")
    finally:
        c.close()
        e.kill()


def case_window_pace_rate():
    e, c = window_paced_at_30("pacerate")
    try:
        first = c.status(lambda m: m.get("pace_hz") == 30)
        time.sleep(2.0)
        last = c.status(lambda m: m["time"] - first["time"] >= 2.0)
        rate = (last["stats"]["refreshes"] - first["stats"]["refreshes"]) / (last["time"] - first["time"])
        check(22 <= rate <= 33, "frames per second over %.1f s: %.1f" % (last["time"] - first["time"], rate))
        rows = cadence_rows(c, 1.0)["presents"]
        check(15 <= len(rows) <= 40, "presents in 1 s: %d" % len(rows))
    finally:
        c.close()
        e.kill()


def case_close_box_and_hot_key():
    e, c = started("poke")
    try:
        r = c.request({"cmd": "outputs", "outputs": [dict(WINDOW, name="Stage"), OFFSCREEN]})
        check(r["ok"], r)
        time.sleep(1)
        code, _ = poke("close")
        check_eq(code, 0, "window_poke close")
        m = c.next(10)
        while not (isinstance(m, dict) and m.get("event") == "output_closed"):
            m = c.next(10)
        check_eq(m, {"event": "output_closed", "output": "W"}, "closed event")
        wait_log(e, "] output Stage was closed with its cross\n")
        # The window stays open and listed.
        check_eq(poke("visible"), (0, "1"), "window still there")
        s = c.status(lambda m: True)
        check_eq([o["id"] for o in s["outputs"]], ["W", "A"], "outputs after the close box")

        code, _ = poke("ctrl-f")
        check_eq(code, 0, "window_poke ctrl-f")
        m = c.next(10)
        while not (isinstance(m, dict) and m.get("event") == "outputs_hidden"):
            m = c.next(10)
        check_eq(m, {"event": "outputs_hidden", "hidden": True}, "hidden event")
        check_eq(poke("visible"), (0, "0"), "windows hidden")
        # A window opened while the outputs are hidden stays hidden.
        r = c.request({"cmd": "outputs", "outputs": [dict(WINDOW, rect=[60, 60, 320, 180]), OFFSCREEN]})
        check(r["outputs"][0]["opened"] == 3 and r["outputs"][0]["ok"], "reopened window: %r" % r)
        check_eq(poke("visible"), (0, "0"), "new window hidden")
        check(c.status(lambda m: m.get("outputs_hidden") is True, timeout=5), "status outputs_hidden")
        check_eq(c.request({"cmd": "outputs_visible", "action": "show"})["hidden"], False, "show again")
        check_eq(poke("visible"), (0, "1"), "windows shown")
    finally:
        c.close()
        e.kill()


def output_colour(c, output):
    r = c.request({"cmd": "snapshot", "output": output})
    check(r["ok"], "snapshot of %s: %r" % (output, r))
    return r["cells"][0]


def wait_colour(c, output, colour, timeout=20):
    deadline = time.time() + timeout
    while True:
        cell = output_colour(c, output)
        if near(cell, colour):
            return
        if time.time() > deadline:
            raise AssertionError("output %s shows %r, want %r" % (output, cell, colour))
        time.sleep(0.2)


def case_freeze():
    red, blue = png("red.png", RED), png("blue.png", BLUE)
    e, c = started("freeze")
    try:
        show = {"rev": 1, "media": {"r": {"path": red, "duration": 3600}, "b": {"path": blue, "duration": 3600}},
                "playlists": [{"id": "P", "layer": 1, "items": [{"id": "r", "media": "r"}, {"id": "b", "media": "b"}]}]}
        check(c.request({"cmd": "program", "program": show})["ok"], "program")
        r = c.request({"cmd": "outputs", "outputs": [
            {"id": "A", "kind": "offscreen", "size": [64, 36]},
            {"id": "B", "kind": "offscreen", "size": [64, 36], "freezes": False}]})
        check(all(o["ok"] for o in r["outputs"]), r)
        check(c.request({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": "r"}})["ok"], "play r")
        wait_colour(c, "A", RED)
        check_eq(c.request({"cmd": "freeze", "action": "on"})["frozen"], True, "freeze on")
        check(c.status(lambda m: m.get("frozen") is True), "status frozen")
        check(c.request({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": "b"}})["ok"], "play b")
        # The output that does not freeze goes on; the other holds the frame of the freeze.
        wait_colour(c, "B", BLUE)
        check(near(output_colour(c, "A"), RED), "frozen output changed")
        check_eq(c.request({"cmd": "freeze", "action": "off"})["frozen"], False, "freeze off")
        wait_colour(c, "A", BLUE)
    finally:
        c.close()
        e.kill()


CASES = [case_configuration, case_composition, case_window_pace, case_window_pace_rate, case_close_box_and_hot_key,
         case_freeze]
TIMING = [case_window_pace_rate]


def main():
    return run_cases(CASES, only=ONLY, timing=TIMING)


if __name__ == "__main__":
    sys.exit(main())
