#!/usr/bin/env python3
"""End-to-end checks of long messages taken while the engine plays, under Wine.

usage: e2e_messages.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]
       e2e_messages.py --bench WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE

A looping HAP Q clip plays on the pacer (60 Hz) with the cadence records on: each frame the layer draws
leaves a row with the engine's clock, so the longest gap between two rows is the longest the frame
loop stood still. --bench prints that gap at rest and while schedules of 100, 10,000 and 100,000
switches and a program of about 10 MB are taken.
"""
import json
import os
import subprocess
import sys
import time

BENCH = "--bench" in sys.argv
if BENCH:
    sys.argv.remove("--bench")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from engine_e2e import WORK, check, check_eq, winpath, run_cases, start_served  # noqa: E402

MEDIA = os.path.join(os.environ.get("NUVRA_TEST_MEDIA_DIR") or WORK, "messages")


def movie():
    os.makedirs(MEDIA, exist_ok=True)
    path = os.path.join(MEDIA, "loop.mov")
    if not os.path.exists(path):
        tmp = path + ".part.mov"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=192x108:r=60:d=2",
                        "-c:v", "hap", "-format", "hap_q", tmp], check=True)
        os.replace(tmp, path)
    return winpath(path)


def program(path, playlists=1, items=1):
    """The looping playlist P on layer 1, and playlists Q0... with `items` clips each on layers 2-21."""
    lists = [{"id": "P", "layer": 1, "loop": True, "items": [{"id": "p", "media": "m", "loops": 0}]}]
    for n in range(playlists - 1):
        lists.append({"id": "Q%d" % n, "layer": 2 + n % 20, "items": [
            {"id": "q%d-%d" % (n, i), "media": "m", "name": "a clip with a long enough name %d of %d" % (i, n),
             "effects": {"zoom": 1, "pos_x": 0, "pos_y": 0}} for i in range(items)]})
    return {"rev": 1, "media": {"m": {"path": path, "duration": 2, "fps": 60}}, "playlists": lists}


def ends(count, sid="end"):
    """Ends of the playing playlist P, one a minute from a day ahead: layer 1 holds them, none fires."""
    at = time.time() + 86400
    return [{"id": "%s%d" % (sid, i), "at": at + 60 * i, "target": {"kind": "end", "id": "P", "item": "playlist"}}
            for i in range(count)]


def start_playing(tag):
    e, c = start_served(tag)
    check(c.request({"cmd": "program", "program": program(movie(), 21)})["ok"], "program")
    check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "P"}})["ok"], "play")
    c.request({"cmd": "cadence", "on": True})
    time.sleep(2)  # the deck is open and decoding
    return e, c


def longest_gap(c):
    """The longest time between two frames of layer 1 since the last call, in seconds, the frames, and
    the median time between two frames (the pace the machine gave the engine then)."""
    rows = [r for r in c.request({"cmd": "cadence", "on": True})["rows"] if r[2] == 1]
    times = [r[0] for r in rows]
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    if not gaps:
        return float("inf"), len(rows), 0.0
    # The pace is read from the other gaps, the lower median: with the longest among them, a window of
    # a frame or two, as a loop held through most of it gives, would measure the hold as its own pace.
    others = gaps[:-1]
    return gaps[-1], len(rows), (others[(len(others) - 1) // 2] if len(others) >= 2 else 0.0)


def gap_while(c, text, want):
    """The longest gap while the message is taken (sent, answered, and half a second after)."""
    longest_gap(c)
    started = time.time()
    c.send_raw(text)
    r = c.reply(timeout=120)
    answered = time.time() - started
    check(r["ok"], "refused: %r" % r)
    for key, value in want.items():
        check_eq(r.get(key), value, key)
    time.sleep(0.5)
    gap, frames, median = longest_gap(c)
    return gap, frames, answered, median


def gap_at_rest(c, seconds=3):
    longest_gap(c)
    time.sleep(seconds)
    return longest_gap(c)


def stop(e, c):
    c.request({"cmd": "quit"})
    check_eq(e.wait_exit(), 0, "exit code")
    c.close()


def long_messages(path):
    """(what, text, reply keys) of the long messages a show sends: a program of about 10 MB, then
    schedules of 100, 10,000 and 100,000 switches."""
    big = json.dumps({"cmd": "program", "program": program(path, 500, 150)})
    out = [("program of %.1f MB" % (len(big) / 1e6), big, {})]
    for n in (100, 10000, 100000):
        out.append(("schedule of %d switches" % n, json.dumps({"cmd": "schedule", "switches": ends(n)}), {"armed": n}))
    return out


# ---------------------------------------------------------------- cases

def case_frames_on_pace_while_long_messages_are_taken():
    """The frame loop stands still no longer while a program of 10 MB, then a schedule of 100,000
    switches are taken than it does at rest: at most three times the longest gap at rest in the same
    run, or a quarter of a second when the rest gaps are short. Taking the schedule on the loop
    itself held it for about a second on a quiet machine, 5-8 s on a loaded one. A machine busy
    enough to give the engine a frame or two a second while the message is parsed slows every frame
    alike: a gap up to three times the window's median one is that pace, not the loop held."""
    e, c = start_playing("msgpace")
    try:
        # The quieter of two windows: one alone may catch the machine's own stall.
        rest = min(gap_at_rest(c)[0], gap_at_rest(c)[0])
        for what, text, want in long_messages(movie())[0::3]:
            gap, frames, answered, median = gap_while(c, text, want)
            check(gap <= max(3 * rest, 3 * median, 0.25),
                  "%s: the frames stood still %.3f s (at rest at most %.3f s), %d frames in %.1f s, median gap %.3f s"
                  % (what, gap, rest, frames, answered + 0.5, median))
            print("  %s: longest gap %.3f s, at rest %.3f s, median %.3f s" % (what, gap, rest, median), flush=True)
        stop(e, c)
    finally:
        e.kill()


def case_replies_keep_their_order_and_refusals_change_nothing():
    """Messages sent together, a long schedule among them, are answered in their order with the
    same replies; a program the engine refuses leaves the show as it was, and a schedule after it
    is placed on the layers of the program in place."""
    e, c = start_served("msgorder")
    try:
        path = movie()
        check(c.request({"cmd": "program", "program": program(path, 21)})["ok"], "program")
        rev = c.request({"cmd": "hello", "id": "h0"})["program_rev"]
        batch = [
            {"cmd": "schedule", "id": "long", "switches": ends(20000)},
            {"cmd": "status", "id": "s1"},
            {"cmd": "program", "id": "bad", "program": "not a program"},
            "this is not JSON",
            {"cmd": "schedule", "id": "after", "switches": ends(30, "x") + [
                {"id": "nowhen", "at": 1, "when": "sometime", "target": {"kind": "black"}},
                {"at": 1, "target": {"kind": "black"}}]},
            {"cmd": "nonsense", "id": "u"},
            {"cmd": "hello", "id": "h1"},
        ]
        for m in batch:
            c.send_raw(m if isinstance(m, str) else json.dumps(m))
        said = []
        while len(said) < len(batch):
            m = c.next(timeout=120)
            if isinstance(m, dict) and m.get("event") in ("reply", "error"):
                said.append(m)
        check_eq([m.get("id", m.get("event")) for m in said], ["long", "s1", "bad", "error", "after", "u", "h1"], "order")
        check_eq(said[0]["armed"], 20000, "long schedule armed")
        check(not said[2]["ok"] and said[2]["error"], "the refused program: %r" % said[2])
        check(said[3]["text"].startswith("a message the engine cannot read: "), said[3]["text"])
        check_eq(said[4]["armed"], 30, "the schedule after the refused program")
        check_eq(said[5]["error"], "unknown command nonsense", "unknown command")
        check_eq(said[6]["program_rev"], rev, "program after the refused one")
        stop(e, c)
    finally:
        e.kill()


CASES = [case_frames_on_pace_while_long_messages_are_taken, case_replies_keep_their_order_and_refusals_change_nothing]


def bench():
    load = open("/proc/loadavg").read().split()[0]
    e, c = start_playing("msgbench")
    try:
        print("load %s" % load)
        for _ in range(2):
            gap, frames, _ = gap_at_rest(c)
            print("at rest: longest gap %.3f s, %d frames in 3 s" % (gap, frames), flush=True)
        messages = long_messages(movie())
        # The program once more at the end, while the layers hold the 100,000 switches.
        for what, text, want in messages + [(messages[0][0] + " with 100,000 switches held",) + messages[0][1:]]:
            for _ in range(2):
                gap, frames, answered, _ = gap_while(c, text, want)
                print("%s: longest gap %.3f s, %d frames in %.2f s, answered after %.2f s"
                      % (what, gap, frames, answered + 0.5, answered), flush=True)
        stop(e, c)
    finally:
        e.kill()
    return 0


if __name__ == "__main__":
    sys.exit(bench() if BENCH else run_cases(CASES))
