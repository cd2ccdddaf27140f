#!/usr/bin/env python3
"""End-to-end checks of what each output shows, read back from offscreen outputs by "snapshot",
under Wine: routing by item targets, whole_show, per-output ending, test patterns with their
labels, and projection slices.

usage: e2e_render.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_e2e import check, check_eq, run_cases  # noqa: E402
from e2e_frames import (BLACK, BLUE, GREEN, RED, colour_source, ffmpeg, near, png, show, snapshot,  # noqa: E402
                        start, still, stop)

ONLY = sys.argv[4:]


def outputs(c, *elements):
    r = c.request({"cmd": "outputs", "outputs": list(elements)})
    check(all(o.get("ok") for o in r["outputs"]), "outputs not all open: %r" % r)
    return r


def offscreen(id, size=(64, 64), **settings):
    return {"id": id, "kind": "offscreen", "size": list(size), **settings}


def play(c, playlist, layer=1):
    check(c.request({"cmd": "play", "layer": layer, "target": {"kind": "playlist", "id": playlist}})["ok"], playlist)


def cells(c, output, rows, cols):
    return snapshot(c, rows, cols, output=output)["cells"]


def wait_output(c, output, want, rows=1, cols=1, what="", timeout=20):
    """Snapshots the output until every cell matches `want` (colours row after row; None: any)."""
    deadline = time.time() + timeout
    while True:
        got = cells(c, output, rows, cols)
        if all(w is None or near(g, w) for g, w in zip(got, want)):
            return got
        if time.time() > deadline:
            raise AssertionError("%s: output %s shows %r, want %r" % (what or output, output, got, want))
        time.sleep(0.2)


def pixel(grid, width, x, y):
    return grid[y * width + x]


def halves_picture():
    """Red on the left half, blue on the right."""
    return ffmpeg("halves.png", *colour_source(RED, "96x108"), *colour_source(BLUE, "96x108"),
                  "-filter_complex", "hstack", "-frames:v", "1")


# ---------------------------------------------------------------- cases

def case_routing_whole_show_and_ending():
    red, green = png("red.png", RED), png("green.png", GREEN)
    o, R, G = BLACK, RED, GREEN
    e, c = start("routing")
    try:
        media = {"red": still(red), "green": still(green)}
        playlists = [
            {"id": "toA", "layer": 1, "items": [{"id": "r", "media": "red", "loops": 0, "targets": ["o:A"]}]},
            # Half size in the middle, on every output: the corners show what lies below.
            {"id": "small", "layer": 2, "items": [{"id": "g", "media": "green", "loops": 0,
                                                   "effects": {"zoom": 0.5}}]},
        ]
        check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")
        # Outputs of the composition's aspect, so that nothing is letterboxed.
        a, b = offscreen("A", (128, 72)), offscreen("B", (128, 72))
        opened = {x["id"]: x["opened"] for x in outputs(c, a, b)["outputs"]}
        play(c, "toA")
        wait_output(c, "A", [R], what="routed to A")
        wait_output(c, "B", [o], what="not routed to B")

        # whole_show draws every layer, whatever its targets, and reopens nothing.
        r = outputs(c, a, offscreen("B", (128, 72), whole_show=True))
        check_eq({x["id"]: x["opened"] for x in r["outputs"]}, opened, "settings reopen nothing")
        wait_output(c, "B", [R], what="whole_show")
        outputs(c, a, b)
        wait_output(c, "B", [o], what="whole_show off again")

        play(c, "small", layer=2)
        def framed(edge):  # a 4 x 4 grid: the small layer in the middle four cells
            return [edge] * 5 + [G, G] + [edge] * 2 + [G, G] + [edge] * 5
        wait_output(c, "A", framed(R), 4, 4, what="both layers on A")
        wait_output(c, "B", framed(o), 4, 4, what="only the small layer on B")

        # The small layer ends on A alone: its gain there is 0 and it is drawn only on B.
        check(c.request({"cmd": "transport", "action": "off", "layer": 2, "outputs": ["A"]})["ok"], "off A")
        wait_output(c, "A", [R] * 16, 4, 4, what="layer ended on A")
        wait_output(c, "B", framed(o), 4, 4, what="layer still on B")
        stop(e, c)
    finally:
        e.kill()


def case_patterns_and_labels():
    red = png("red.png", RED)
    e, c = start("patterns")
    try:
        media = {"red": still(red)}
        check(c.request({"cmd": "program", "program": show(media, [
            {"id": "P", "layer": 1, "items": [{"id": "r", "media": "red", "loops": 0}]}])})["ok"], "program")
        play(c, "P")
        outputs(c, offscreen("G", pattern="grid"), offscreen("B", pattern="bars"), offscreen("C", pattern="card"),
                offscreen("X", pattern="Bars"))
        # A 64 x 64 grid over a 64 x 64 output reads single pixels. Each pattern has a red border;
        # the label sits in the middle, so the pixels read here stay clear of it.
        border = (255, 0, 0)
        bar = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0), (191, 0, 191), (191, 0, 0),
               (0, 0, 191), (0, 0, 0)]
        grid = wait_output(c, "G", [border], 64, 64, what="grid border")
        check(near(pixel(grid, 64, 0, 10), border), "grid: left border %r" % (pixel(grid, 64, 0, 10),))
        check(near(pixel(grid, 64, 32, 5), GREEN), "grid: centre line %r" % (pixel(grid, 64, 32, 5),))
        check(near(pixel(grid, 64, 50, 5), (89, 89, 89)), "grid: 50-pixel line %r" % (pixel(grid, 64, 50, 5),))
        check(near(pixel(grid, 64, 49, 5), BLACK), "grid: between lines %r" % (pixel(grid, 64, 49, 5),))

        bars = wait_output(c, "B", [border], 64, 64, what="bars border")
        for i, colour in enumerate(bar):
            x = i * 8 + 4
            check(near(pixel(bars, 64, x, 5), colour), "bar %d at x %d: %r" % (i, x, pixel(bars, 64, x, 5)))
        ramp = [pixel(bars, 64, x, 58)[0] for x in (2, 20, 40, 61)]
        check(ramp == sorted(ramp) and ramp[-1] - ramp[0] > 150, "grey ramp at the foot: %r" % ramp)

        card = wait_output(c, "C", [border], 64, 64, what="card border")
        for x, y in ((5, 5), (58, 5), (5, 58), (58, 58)):
            check(near(pixel(card, 64, x, y), (33, 33, 33)), "card at %d,%d: %r" % (x, y, pixel(card, 64, x, y)))
        middle = [pixel(card, 64, x, y)[0] for y in range(24, 40) for x in range(16, 48)]
        check(max(middle) > 150, "the label is drawn in the middle of the card")

        # A pattern name is matched exactly: "Bars" is no pattern and the layer shows.
        wait_output(c, "X", [RED], what="unknown pattern")

        # The label: the name, or the id when there is no name, over the output's size.
        def label_columns(output):
            g = cells(c, output, 16, 64)
            return sum(1 for x in range(64) if any(g[y * 64 + x][0] > 120 for y in range(16)))

        def label_columns_when(output, ready, timeout=20):
            """Label columns once `ready` holds for them: a change shows from the next frame on."""
            deadline = time.time() + timeout
            while True:
                n = label_columns(output)
                if ready(n) or time.time() > deadline:
                    return n
                time.sleep(0.2)

        long_id = "LABELLABELLABELLABEL"
        outputs(c, offscreen(long_id, (256, 64), pattern="card"), offscreen("S", (256, 64), pattern="card"))
        narrow = label_columns_when("S", lambda n: n > 0)
        wide = label_columns_when(long_id, lambda n: n > narrow)
        check(wide > narrow > 0, "a longer id gives a wider label: %d vs %d columns" % (wide, narrow))
        outputs(c, offscreen(long_id, (256, 64), pattern="card", name="S"), offscreen("S", (256, 64), pattern="card"))
        check_eq(label_columns_when(long_id, lambda n: n == narrow), narrow, "a name replaces the id")
        stop(e, c)
    finally:
        e.kill()


def case_slices():
    halves = halves_picture()
    R, B, o = RED, BLUE, BLACK
    e, c = start("slices")
    try:
        media = {"halves": still(halves)}
        playlists = [
            {"id": "all", "layer": 1, "items": [{"id": "h", "media": "halves", "loops": 0}]},
            {"id": "right", "layer": 1, "items": [{"id": "h", "media": "halves", "loops": 0,
                                                   "targets": ["s:S/right"]}]},
        ]
        check(c.request({"cmd": "program", "program": show(media, playlists)})["ok"], "program")
        play(c, "all")
        w = 64.0
        left_half = {"id": "left", "inv": [2 / w, 0, 0, 0, 1 / w, 0, 0, 0, 1]}
        right_half = {"id": "right", "inv": [2 / w, 0, -1, 0, 1 / w, 0, 0, 0, 1]}
        table = [
            ("no matrix: the whole source on the whole output", [{}], [R, R, B, B]),
            ("flipped", [{"inv": [-1 / w, 0, 1, 0, 1 / w, 0, 0, 0, 1]}], [B, B, R, R]),
            ("the left half of the source", [{"uv": [0, 0, 0.5, 1]}], [R, R, R, R]),
            ("the right half of the source", [{"uv": [0.5, 0, 1, 1]}], [B, B, B, B]),
            ("two slices side by side", [left_half, right_half], [R, B, R, B]),
            ("a slice on the left half only", [left_half], [R, B, o, o]),
            ("opacity 0", [{"opacity": 0}], [o, o, o, o]),
            ("darker", [{"brightness": 0.5}], [(128, 0, 0), (128, 0, 0), (0, 0, 128), (0, 0, 128)]),
            ("perspective: the source's left half over the output",
             [{"inv": [1 / w, 0, 0, 0, 1 / w, 0, 1 / w, 0, 1]}], [R, R, R, R]),
        ]
        for what, slices, want in table:
            outputs(c, offscreen("S", slices=slices))
            wait_output(c, "S", want, 1, 4, what=what)

        # A slice pattern fills only its slice, in the slice's own pixels, with the slice's label at
        # its centre.
        card = dict(right_half, pattern="card", size=[32, 64], name="L", centre=[48, 32])
        outputs(c, offscreen("S", slices=[left_half, card]))
        # Every pixel named here must show, so that the last list's picture (all red) is not taken.
        want = [None] * (64 * 64)
        for (x, y), colour in (((8, 5), R), ((20, 5), B), ((36, 5), (33, 33, 33)), ((60, 58), (33, 33, 33)),
                               ((32, 5), (255, 0, 0))):
            want[y * 64 + x] = colour
        grid = wait_output(c, "S", want, 64, 64, what="slice pattern")
        label = [pixel(grid, 64, x, y)[0] for y in range(24, 40) for x in range(40, 56)]
        check(max(label) > 150, "the slice's label is drawn at its centre")

        # A layer routed to one slice shows there only; whole_show does not change slices.
        play(c, "right")
        for settings in ({}, {"whole_show": True}):
            outputs(c, offscreen("S", slices=[left_half, right_half], **settings))
            wait_output(c, "S", [o, o, R, B], 1, 4, what="routed to the right slice %r" % settings)
        # Without slices the layer is not routed to S at all.
        outputs(c, offscreen("S"))
        wait_output(c, "S", [o], what="slice route is not the output's route")
        stop(e, c)
    finally:
        e.kill()


CASES = [case_routing_whole_show_and_ending, case_patterns_and_labels, case_slices]


def main():
    return run_cases(CASES, only=ONLY)


if __name__ == "__main__":
    sys.exit(main())
