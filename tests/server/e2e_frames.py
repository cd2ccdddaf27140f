#!/usr/bin/env python3
"""End-to-end checks of what the engine draws, read back through "snapshot", under Wine.

usage: e2e_frames.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]
       e2e_frames.py --bench WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE

Media are made with ffmpeg at test time (pictures, HAP Q movies). --bench measures how many frames
the tick presents per second with 1, 4 and 8 layers of a 1080p HAP Q movie, on the pacer and with one
1920 x 1080 window, each beside the reference loop (bench/reference_loop_win.cpp) run right before it.
"""
import os
import subprocess
import sys
import time

BENCH = "--bench" in sys.argv
if BENCH:
    sys.argv.remove("--bench")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from engine_e2e import WINE_RUN, WORK, check, check_eq, winpath, run_cases, start_served  # noqa: E402

ENGINE_EXE = sys.argv[2]
ONLY = sys.argv[4:]
MEDIA = os.path.join(os.environ.get("NUVRA_TEST_MEDIA_DIR") or WORK, "frames")
RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
TOLERANCE = 12  # HAP Q and PNG colours after sampling and blending


def ffmpeg(name, *args):
    """Makes MEDIA/name with ffmpeg unless it is there already; returns its Windows path."""
    os.makedirs(MEDIA, exist_ok=True)
    path = os.path.join(MEDIA, name)
    if not os.path.exists(path):
        tmp = path + ".part" + os.path.splitext(name)[1]
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args, tmp], check=True)
        os.replace(tmp, path)
    return winpath(path)


def colour_source(colour, size="192x108", seconds=1, rate=25):
    return ["-f", "lavfi", "-i", "color=c=0x%02x%02x%02x:s=%s:r=%d:d=%s" % (*colour, size, rate, seconds)]


def png(name, colour, size="192x108"):
    return ffmpeg(name, *colour_source(colour, size), "-frames:v", "1")


def hap_q(name, colours, seconds_each=1, size="192x108", rate=25):
    """A HAP Q movie showing each colour for seconds_each."""
    args = []
    for c in colours:
        args += colour_source(c, size, seconds_each, rate)
    n = len(colours)
    concat = "".join("[%d:v]" % i for i in range(n)) + "concat=n=%d:v=1:a=0[v]" % n
    return ffmpeg(name, *args, "-filter_complex", concat, "-map", "[v]", "-c:v", "hap", "-format", "hap_q")


def near(cell, colour, tolerance=TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(cell, colour))


def snapshot(c, rows=1, cols=1, **extra):
    r = c.request({"cmd": "snapshot", "rows": rows, "cols": cols, **extra})
    check(r["ok"], "snapshot refused: %r" % r)
    return r


def wait_cells(c, want, rows, cols, timeout=20, what="", **extra):
    """Snapshots until every cell matches `want` (a list of colours, row after row)."""
    deadline = time.time() + timeout
    while True:
        cells = snapshot(c, rows, cols, **extra)["cells"]
        if all(near(cell, colour) for cell, colour in zip(cells, want)):
            return cells
        if time.time() > deadline:
            raise AssertionError("%s: cells %r, want %r" % (what, cells, want))
        time.sleep(0.2)


def start(tag):
    return start_served(tag)


def stop(e, c):
    c.request({"cmd": "quit"})
    check_eq(e.wait_exit(), 0, "exit code")
    c.close()


def show(media, playlists):
    return {"rev": 1, "media": media, "playlists": playlists}


def still(path):
    return {"path": path, "duration": 3600}


# ---------------------------------------------------------------- cases

def case_pictures_and_effects():
    red = png("red.png", RED)
    # Red on the left half, blue on the right: flips swap the halves.
    halves = ffmpeg("halves.png", *colour_source(RED, "96x108"), *colour_source(BLUE, "96x108"),
                    "-filter_complex", "hstack", "-frames:v", "1")
    stripes = ffmpeg("stripes.png", *colour_source(RED, "192x54"), *colour_source(BLUE, "192x54"),
                     "-filter_complex", "vstack", "-frames:v", "1")
    o, R, B = BLACK, RED, BLUE
    # Effects on a picture that fills the 1920 x 1080 composition, read as a 4 x 4 grid (cells of
    # 480 x 270 pixels, each averaged over its middle half).
    table = [
        ("plain", "red", {}, [R] * 16),
        ("zoom", "red", {"zoom": 0.5}, [o, o, o, o, o, R, R, o, o, R, R, o, o, o, o, o]),
        ("position", "red", {"zoom": 0.5, "pos_x": 480, "pos_y": -270},
         [o, o, R, R, o, o, R, R, o, o, o, o, o, o, o, o]),
        ("halves", "halves", {}, [R, R, B, B] * 4),
        ("flip_x", "halves", {"flip_x": True}, [B, B, R, R] * 4),
        ("flip_y", "halves", {"flip_y": True}, [R, R, B, B] * 4),
        ("stripes", "stripes", {}, [R] * 8 + [B] * 8),
        ("stripes flip_y", "stripes", {"flip_y": True}, [B] * 8 + [R] * 8),
        ("stripes flip_x", "stripes", {"flip_x": True}, [R] * 8 + [B] * 8),
    ]
    e, c = start("pictures")
    try:
        media = {"red": still(red), "halves": still(halves), "stripes": still(stripes)}
        playlists = [{"id": name, "layer": 1, "loop": True,
                      "items": [{"id": "i", "media": medium, "loops": 0, "effects": effects}]}
                     for name, medium, effects, _ in table]
        check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")
        for name, _, _, want in table:
            check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": name}})["ok"], name)
            wait_cells(c, want, 4, 4, what=name)

        # The reply's grid size, the picture size and the front layer's status.
        r = snapshot(c, rows=0, cols=100)
        check_eq(len(r["cells"]), 64, "rows 0, cols 100: a 1 x 64 grid")
        check_eq((r["width"], r["height"]), (1920, 1080), "composition size")
        check_eq((r["status"]["playlist"], r["status"]["state"]), ("stripes flip_x", "playing"), "status")
        for output in ("nope", "-"):
            r = c.request({"cmd": "snapshot", "output": output})
            check_eq((r["ok"], r["error"]), (False, "only an open offscreen output can be read back"), output)

        # Stopped, the layer's picture goes: the composition is black again.
        check(c.request({"cmd": "play", "target": {"kind": "stop"}})["ok"], "stop")
        wait_cells(c, [BLACK] * 4, 2, 2, what="after stop")
        stop(e, c)
    finally:
        e.kill()


def colour_name(cell):
    for name, colour in (("red", RED), ("green", GREEN), ("blue", BLUE), ("white", WHITE)):
        if near(cell, colour, 40):
            return name
    return None


def case_movie_plays_and_crossfade():
    movie = hap_q("rgbw.mov", [RED, GREEN, BLUE, WHITE], seconds_each=2)
    red_clip = hap_q("red.mov", [RED], seconds_each=2)
    blue_clip = hap_q("blue.mov", [BLUE], seconds_each=2)
    e, c = start("movie")
    try:
        media = {"rgbw": {"path": movie, "duration": 8}, "red": {"path": red_clip, "duration": 2},
                 "blue": {"path": blue_clip, "duration": 2}}
        playlists = [
            {"id": "M", "layer": 1, "loop": True, "items": [{"id": "m", "media": "rgbw", "loops": 0}]},
            {"id": "X", "layer": 1, "loop": True, "items": [{"id": "r", "media": "red", "loops": 0},
                                                            {"id": "b", "media": "blue", "loops": 0},
                                                            # Items bound for other outputs: an
                                                            # "over" change puts the outgoing one
                                                            # in the layer's second slot.
                                                            {"id": "ra", "media": "red", "loops": 0,
                                                             "targets": ["o:A"]},
                                                            {"id": "fb", "media": "blue", "loops": 0,
                                                             "targets": ["o:B"]},
                                                            {"id": "sb", "media": "blue", "loops": 0,
                                                             "targets": ["o:B"], "effects": {"zoom": 0.5}}]},
        ]
        check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")

        # The movie plays: snapshots follow its colours in the movie's order.
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "M"}})["ok"], "play M")
        seen, cells = [], []
        deadline = time.time() + 30
        while time.time() < deadline and len(seen) < 6:
            r = snapshot(c)
            cells.append((round(time.time() - deadline + 30, 2), r["cells"][0], r["status"].get("elapsed")))
            name = colour_name(r["cells"][0])
            if name and (not seen or seen[-1] != name):
                seen.append(name)
            time.sleep(0.15)
        # A loaded machine may run few ticks a second and skip a colour, but never goes backwards.
        order = ["red", "green", "blue", "white"]
        if len(set(seen)) < 3 or len(seen) < 4:
            check(c.request({"cmd": "status"})["ok"], "status")
            raise AssertionError("the picture changes with the movie: %r (seconds, cell, elapsed: %r; %r)"
                                 % (seen, cells[:8] + cells[-8:], c.status()["stats"]))
        for a, b in zip(seen, seen[1:]):
            check((order.index(b) - order.index(a)) % 4 in (1, 2), "colour after %s in %r" % (a, seen))

        # An eight-second crossfade from red to blue, long enough for the snapshots of a busy machine (a second or
        # more each) to catch several mixes: every picture is the mix of the moment it was drawn, never
        # darker. A snapshot reads the frame drawn after the one before it was answered, so its blue lies between
        # the fade the engine reported with that earlier snapshot and the one it reports with this one; a loaded
        # machine may answer seconds apart, and each picture is still held to its own moment.
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "clip", "id": "X", "item": "r"}})["ok"], "r")
        wait_cells(c, [RED], 1, 1, what="red clip")
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "clip", "id": "X", "item": "b"},
                         "transition": {"type": "fade", "ms": 8000}})["ok"], "fade to b")
        mixes, samples = [], []
        fade_before = 0.0
        deadline = time.time() + 30
        while time.time() < deadline:
            r = snapshot(c)
            cell, status = r["cells"][0], r["status"]
            fade = status.get("fade", 1.0 if status.get("item") == "b" else 0.0)
            samples.append((round(fade_before, 3), cell, round(fade, 3)))
            fade_before = fade
            if 40 < cell[0] < 215 and 40 < cell[2] < 215:
                mixes.append(cell)
            if near(cell, BLUE):
                break
            time.sleep(0.1)
        check(mixes, "no mixed colour seen during the crossfade: %r" % samples)
        for cell in mixes:
            check(abs(cell[0] + cell[2] - 255) <= 30 and cell[1] < 20, "a crossfade mixes, it does not dim: %r" % mixes)
        # A frame's moment may be a frame period away from the clock the fade is reported at. On a loaded machine
        # the incoming clip's first frame may come late: until it is drawn, the outgoing one shows alone.
        slack, drawn = 0.05, False
        for low, cell, high in samples:
            drawn = drawn or cell[2] > TOLERANCE
            least = 255 * (low - slack) - TOLERANCE if drawn else 0
            check(least <= cell[2] <= 255 * (high + slack) + TOLERANCE,
                  "blue %d outside the mix of fades %.3f to %.3f (fade before, picture, fade after: %r)"
                  % (cell[2], low, high, samples))

        # An "over" change to other outputs: the outgoing picture stays whole under an incoming one
        # that covers it, and fades by its weight around one that does not.
        def over(item, rows, cols, sample):
            check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "clip", "id": "X", "item": "ra"}})["ok"],
                  "ra")
            wait_cells(c, [RED] * rows * cols, rows, cols, what="red before " + item)
            check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "clip", "id": "X", "item": item},
                             "transition": {"type": "over", "ms": 8000}})["ok"], item)
            seen = []
            deadline = time.time() + 30
            while time.time() < deadline:
                cells = snapshot(c, rows, cols)["cells"]
                seen.append([cells[i] for i in sample])
                if near(cells[sample[-1]], BLUE) and not near(cells[sample[0]], RED, 40):
                    break
                time.sleep(0.1)
            return seen

        seen = over("fb", 1, 1, [0])
        mid = [cell for (cell,) in seen if 40 < cell[2] < 215]
        check(mid and all(abs(cell[0] + cell[2] - 255) <= 30 for cell in mid),
              "a covered outgoing picture stays whole under the incoming one: %r" % seen)
        seen = over("sb", 4, 4, [0, 5])
        check(any(40 < corner[0] < 215 and corner[2] < 20 for corner, _ in seen),
              "the outgoing picture fades where the incoming one does not cover it: %r" % seen)
        stop(e, c)
    finally:
        e.kill()


def case_bad_files_and_next():
    red = png("red.png", RED)
    blue = png("blue.png", BLUE)
    damaged = os.path.join(MEDIA, "damaged.mov")
    with open(damaged, "wb") as f:
        f.write(b"\0\0\0\x08junk" + b"not a movie at all" * 64)
    missing = os.path.join(MEDIA, "missing.mov")
    e, c = start("badfiles")
    try:
        media = {"missing": {"path": winpath(missing), "duration": 2}, "damaged": {"path": winpath(damaged), "duration": 2},
                 "red": {"path": red, "duration": 1}, "blue": {"path": blue, "duration": 1}}
        playlists = [
            {"id": "B", "layer": 1, "items": [{"id": "x", "media": "missing"}, {"id": "y", "media": "damaged"},
                                              {"id": "z", "media": "red", "loops": 0}]},
            # Two playlists on two layers that start each other when they end.
            {"id": "P1", "layer": 1, "next": "P2", "items": [{"id": "a", "media": "red"}]},
            {"id": "P2", "layer": 2, "next": "P1", "items": [{"id": "b", "media": "blue"}]},
        ]
        check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "B"}})["ok"], "play B")
        errors = set()
        deadline = time.time() + 20
        while time.time() < deadline and len(errors) < 2:
            m = c.next(max(deadline - time.time(), 0.1))
            if isinstance(m, dict) and m.get("event") == "error":
                for name in ("missing.mov", "damaged.mov"):
                    if m["text"].startswith(name + ": "):
                        errors.add(name)
        check_eq(errors, {"missing.mov", "damaged.mov"}, "error events name the files")
        wait_cells(c, [RED], 1, 1, what="the layer goes on to the good item")
        s = snapshot(c)["status"]
        check_eq((s["item"], s["state"]), ("z", "playing"), "skipped, not stopped")

        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "playlist", "id": "P1"}})["ok"], "play P1")
        wait_cells(c, [BLUE], 1, 1, what="P2 on layer 2 after P1")
        wait_cells(c, [RED], 1, 1, what="P1 again after P2")
        stop(e, c)
        log = e.log()
        for line in ("playlist P1 ended by itself: next playlist P2\n",
                     "playlist P2 ended by itself: next playlist P1\n"):
            check(line in log, "log line %r in %s" % (line, log))
    finally:
        e.kill()


def case_outputs_read_back():
    red = png("red.png", RED)
    e, c = start("readback")
    try:
        check(c.request({"cmd": "program", "program": show({"red": still(red)}, [
            {"id": "P", "layer": 3, "loop": True, "items": [{"id": "i", "media": "red", "loops": 0}]}])})["ok"],
              "program")
        check(c.request({"cmd": "play", "layer": 3, "target": {"kind": "playlist", "id": "P"}})["ok"], "play")
        wait_cells(c, [RED], 1, 1, what="composition")
        # A new composition size: layers are drawn again at that size, outputs read back at theirs.
        r = c.request({"cmd": "outputs", "composition": {"width": 640, "height": 360},
                       "outputs": [{"id": "W", "kind": "window", "rect": [40, 40, 320, 180]},
                                   {"id": "A", "kind": "offscreen", "size": [320, 180]}]})
        check(r["ok"], "outputs: %r" % r)
        wait_cells(c, [RED] * 4, 2, 2, what="resized composition")
        check_eq((snapshot(c)["width"], snapshot(c)["height"]), (640, 360), "composition size")
        deadline = time.time() + 20
        while True:
            r = snapshot(c, 2, 2, output="A")
            if all(near(cell, RED) for cell in r["cells"]) or time.time() > deadline:
                break
            time.sleep(0.2)
        check_eq((r["width"], r["height"], [near(cell, RED) for cell in r["cells"]]), (320, 180, [True] * 4),
                 "offscreen output A")
        check_eq(r["status"]["playlist"], "P", "front layer status")
        r = c.request({"cmd": "snapshot", "output": "W"})
        check_eq((r["ok"], r["error"]), (False, "only an open offscreen output can be read back"), "window")
        stop(e, c)
    finally:
        e.kill()


CASES = [case_pictures_and_effects, case_movie_plays_and_crossfade, case_bad_files_and_next,
         case_outputs_read_back]


# ---------------------------------------------------------------- benchmark

def figures(c):
    """The frame figures of a status event that follows a "status" request."""
    check(c.request({"cmd": "status"})["ok"], "status")
    return time.time(), c.status()["stats"]


def reference_fps(movie, layers, window):
    """Frames per second of bench/reference_loop.exe on the same movie, layers and window size."""
    exe = os.path.join(os.path.dirname(os.path.abspath(ENGINE_EXE)), "bench", "reference_loop.exe")
    out = subprocess.run([WINE_RUN, exe, movie, "--layers", str(layers), "--seconds", "8", "--size", window],
                         capture_output=True, text=True, check=True).stdout
    return float(out.split("frames/s")[0].split()[-1])


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def breakdowns(e):
    """The engine's "tick breakdown" log lines so far (NUVRA_TICK_BREAKDOWN)."""
    return [line.split("tick breakdown: ", 1)[1] for line in e.log().splitlines() if "tick breakdown: " in line]


def mean_breakdown(lines):
    """Milliseconds a frame per phase over several breakdown lines, weighted by their frame counts."""
    total, frames = {}, 0
    for line in lines:
        count = int(line.split()[0])
        frames += count
        for part in line.split(": ", 1)[1].split(", "):
            name, ms = part.rsplit(" ", 1)
            total[name] = total.get(name, 0.0) + float(ms) * count
    return ", ".join("%s %.1f" % (name, ms / frames) for name, ms in total.items()) if frames else "none"


def bench():
    movie = hap_q("bench1080.mov", [RED, GREEN, BLUE, WHITE], seconds_each=0.5, size="1920x1080", rate=60)
    print("The engine's ticks per second beside the reference loop (bench/reference_loop_win.cpp) on the same")
    print("1080p HAP Q movie, layers and window, the reference measured right before the engine; Wine renders on the CPU.")
    print("layers  output     ticks/s  shown/s  late/s  held/s  reference fps  ratio  load")
    for layers, window in ((1, False), (1, True), (4, False), (4, True), (8, False)):
        reference = reference_fps(movie, layers, "1920x1080")
        e, c = start_served("bench%d" % layers, env={"NUVRA_TICK_BREAKDOWN": "5"})
        try:
            media = {"m": {"path": movie, "duration": 2, "fps": 60}}
            playlists = [{"id": "L%d" % n, "layer": n, "loop": True,
                          "items": [{"id": "i", "media": "m", "loops": 0}]} for n in range(1, layers + 1)]
            if window:
                r = c.request({"cmd": "outputs", "composition": {"width": 1920, "height": 1080},
                               "outputs": [{"id": "W", "kind": "window", "rect": [0, 0, 1920, 1080]}]})
                check(r["ok"], "outputs: %r" % r)
            check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")
            for n in range(1, layers + 1):
                c.request({"cmd": "play", "layer": n, "target": {"kind": "playlist", "id": "L%d" % n}})
            time.sleep(3)  # decks open and fill
            t0, a = figures(c)
            seen = len(breakdowns(e))
            time.sleep(15)
            t1, b = figures(c)
            spent = mean_breakdown(breakdowns(e)[seen:])
            rate = lambda key: (b[key] - a[key]) / (t1 - t0)
            stop(e, c)
        finally:
            e.kill()
        print("%6d  %-9s  %7.1f  %7.1f  %6.1f  %6.1f  %13.1f  %4.0f %%  %s" % (
            layers, "window" if window else "none", rate("refreshes"), rate("shown"), rate("late"), rate("held"),
            reference, 100.0 * rate("refreshes") / reference, load()), flush=True)
        print("        ms a frame: %s" % spent, flush=True)
    return 0


def main():
    if BENCH:
        return bench()
    return run_cases(CASES, only=ONLY)


if __name__ == "__main__":
    sys.exit(main())
