#!/usr/bin/env python3
"""End-to-end checks of the NDI outputs under Wine: their frame memories ("NPND") and sound rings
("-audio") read by ndi_reader as the NDI sender program reads them, and the Spout outputs, which Wine
cannot share.

usage: e2e_ndi.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE NDI_READER_EXE [CASE ...]
"""
import json
import os
import struct
import subprocess
import sys
import time
import zlib

READER = sys.argv[4]
sys.argv = sys.argv[:4] + sys.argv[5:]  # the shared helpers read their own arguments
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_e2e import WINE_RUN, WORK, Client, Engine, check, check_eq, run_cases, start_served, winpath  # noqa: E402
from e2e_frames import BLUE, RED, near, png, show, snapshot, still, wait_cells  # noqa: E402

ONLY = sys.argv[4:]


def memory_name(tag):
    return "Local\\nuvra-e2e-%d-%s" % (os.getpid(), tag)


def reader(*args, timeout=60):
    p = subprocess.run([WINE_RUN, READER, *map(str, args)], capture_output=True, timeout=timeout)
    check(p.returncode == 0, "ndi_reader %r: %s" % (args, p.stderr.decode("utf-8", "replace")))
    return json.loads(p.stdout.decode().strip().splitlines()[-1])


def rgba_png(name, width, height, pixel):
    """A PNG whose pixel (x, y) is pixel(x, y) as (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return winpath(path)


def uyvy_of(p0, p1):
    """The UYVY bytes (U, Y0, V, Y1) of two straight RGB pixels: BT.709, limited range."""
    def luma(c):
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    a, b = [[v / 255.0 for v in p[:3]] for p in (p0, p1)]
    c = [(x + y) / 2 for x, y in zip(a, b)]
    yc = luma(c)
    return [round(255 * (0.50196 + 0.87843 * (c[2] - yc) / 1.8556)), round(255 * (0.06275 + 0.85882 * luma(a))),
            round(255 * (0.50196 + 0.87843 * (c[0] - yc) / 1.5748)), round(255 * (0.06275 + 0.85882 * luma(b)))]


def close_to(got, want, tolerance):
    return len(got) == len(want) and all(abs(g - w) <= tolerance for g, w in zip(got, want))


def play(c, media):
    r = c.request({"cmd": "program", "program": show({"m": media}, [
        {"id": "P", "layer": 1, "items": [{"id": "m", "media": "m", "loops": 0}]}])})
    check(r["ok"], "program: %r" % r)
    check(c.request({"cmd": "play", "target": {"kind": "playlist", "id": "P"}})["ok"], "play")


def outputs(c, *entries):
    r = c.request({"cmd": "outputs", "outputs": list(entries)})
    check(r["ok"], "outputs: %r" % r)
    return r["outputs"]


def stop(e, c):
    c.request({"cmd": "quit"})
    check_eq(e.wait_exit(), 0, "exit code")
    c.close()


# The picture: red on the left half, opaque above and half covered below; nothing on the right.
RED_UYVY = uyvy_of((255, 0, 0), (255, 0, 0))
CLEAR_UYVY = uyvy_of((0, 0, 0), (0, 0, 0))


def edge_picture():
    return rgba_png("edge.png", 192, 108,
                    lambda x, y: (255, 0, 0, 0 if x >= 96 else 255 if y < 54 else 128))


# ---------------------------------------------------------------- cases

def case_frames_rates_and_formats():
    a, b, z = memory_name("a"), memory_name("b"), memory_name("z")
    e, c = start_served("ndi-frames")
    try:
        play(c, still(edge_picture()))
        got = outputs(c, {"id": "A", "kind": "ndi", "hz": 59.94, "shm": a},
                      {"id": "B", "kind": "ndi", "size": [1918, 1080], "hz": 29.97, "shm": b},
                      {"id": "Z", "kind": "ndi", "size": [64, 32], "hz": 0, "shm": z})
        check_eq([(o["id"], o["ok"], o.get("width"), o.get("height")) for o in got],
                 [("A", True, 1920, 1080), ("B", True, 1918, 1080), ("Z", True, 64, 32)], "outputs")

        probes = [(400, 270), (400, 810), (1500, 540)]
        args = [x for p in probes for x in ("--probe", "%d,%d" % p)]
        deadline = time.time() + 30
        while True:
            f = reader(a, *args)
            top, below, right = f["probes"]
            if close_to(top, RED_UYVY + [255, 255], 3) or time.time() > deadline:
                break
        check_eq((f["format"], f["width"], f["height"], f["rate"]), (2, 1920, 1080, [60000, 1001]), "A's header")
        check_eq(f["sequence"] % 2, 0, "a whole frame has an even sequence")
        check(f["mapped"] >= 1920 * 1080 * 4 + 32, "A's mapping: %d bytes" % f["mapped"])
        check(close_to(top, RED_UYVY + [255, 255], 3), "opaque red: %r, want %r" % (top, RED_UYVY))
        # Colour is divided by its alpha: the half-covered red is still red, its alpha half.
        check(close_to(below, RED_UYVY + [128, 128], 4), "half-covered red: %r" % below)
        check(close_to(right, CLEAR_UYVY + [0, 0], 2), "nothing drawn: %r, want %r" % (right, CLEAR_UYVY))
        check_eq(f["alpha"], [0, 255], "the alpha plane's range")

        g = reader(b, "--probe", "400,270", "--probe", "1500,540")
        check_eq((g["format"], g["width"], g["rate"]), (1, 1918, [30000, 1001]), "B's header")
        check(close_to(g["probes"][0], [255, 0, 0, 255] * 2, 3), "B's red: %r" % g["probes"])
        check(close_to(g["probes"][1], [0, 0, 0, 255] * 2, 2), "B starts opaque black: %r" % g["probes"])
        # A rate of 0 renders at the presenter's rate, and the header says which.
        check_eq(reader(z)["rate"], [60000, 1000], "Z's rate")

        # Closing the output: the magic goes, the last frame stays for a reader that still maps it.
        holder = subprocess.Popen([WINE_RUN, READER, a, "--hold-ms", "20000"], stdout=subprocess.PIPE)
        held = json.loads(holder.stdout.readline())
        check(held["holding"] % 2 == 0, "held %r" % held)
        outputs(c, {"id": "B", "kind": "ndi", "size": [1918, 1080], "hz": 29.97, "shm": b})
        last = json.loads(holder.stdout.read().decode().strip())
        check_eq(holder.wait(30), 0, "ndi_reader holding A")
        check(last["closed_ms"] >= 0, "A's magic reads 0 after closing: %r" % last)
        check_eq(last["width_after"], 1920, "the rest of the header stays")
        stop(e, c)
    finally:
        e.kill()


def case_test_pattern_in_both_formats():
    """The same test pattern shared as UYVY and, by NUVRAPLAYER_NDI_RGBA, as RGBA: the UYVY bytes are
    the RGBA pixels converted."""
    probes = [(x, y) for y in (60, 300, 1000) for x in (100, 380, 660, 1220, 1500, 1780)]
    args = [x for p in probes for x in ("--probe", "%d,%d" % p)]
    got = {}
    for setting in ("0", "1"):
        name = memory_name("pattern" + setting)
        e, c = start_served("ndi-pattern" + setting, env={"NUVRAPLAYER_NDI_RGBA": setting})
        try:
            outputs(c, {"id": "N", "kind": "ndi", "shm": name, "pattern": "bars"})
            got[setting] = reader(name, "--after", 2, *args)
            stop(e, c)
        finally:
            e.kill()
    uyvy, rgba = got["0"], got["1"]
    check_eq((uyvy["format"], rgba["format"]), (2, 1), "formats")
    bad = []
    for p, u, r in zip(probes, uyvy["probes"], rgba["probes"]):
        want = uyvy_of(r[0:3], r[4:7]) + [r[3], r[7]]
        if not close_to(u, want, 2):
            bad.append((p, u, want))
    check(not bad, "UYVY pairs that are not the RGBA pixels converted: %r" % bad)
    check(len({tuple(r) for r in rgba["probes"]}) >= 4, "the probes see the bars: %r" % rgba["probes"])


def case_mapping_too_small_is_refused():
    name = memory_name("small")
    holder = subprocess.Popen([WINE_RUN, READER, "--make", name, "65536", "--hold-ms", "15000"], stdout=subprocess.PIPE)
    try:
        check_eq(json.loads(holder.stdout.readline()), {"made": 65536}, "the smaller mapping")
        e, c = start_served("ndi-small")
        try:
            got = outputs(c, {"id": "N", "kind": "ndi", "size": [640, 360], "shm": name})
            check_eq((got[0]["ok"], got[0].get("error")), (False, "cannot share the NDI frames"), "refused")
            # The engine goes on serving, and a mapping that fits is taken.
            got = outputs(c, {"id": "N", "kind": "ndi", "size": [64, 64], "shm": name})
            check(got[0]["ok"], "a picture that fits: %r" % got)
            f = reader(name)
            check_eq((f["width"], f["height"]), (64, 64), "the frame in the existing mapping")
            stop(e, c)
        finally:
            e.kill()
    finally:
        holder.wait(60)


def ring_until(name, predicate, what, timeout=20, watch_ms=500):
    deadline = time.time() + timeout
    while True:
        got = reader("--audio", name + "-audio", "--watch-ms", watch_ms)
        if predicate(got):
            return got
        check(time.time() < deadline, "%s: %r" % (what, got))


def case_sound_ring():
    name = memory_name("sound")
    e, c = start_served("ndi-sound")
    try:
        play(c, {"path": "ndi:" + memory_name("no-camera"), "sound": "live:test:tone", "duration": 3600})
        outputs(c, {"id": "N", "kind": "ndi", "size": [320, 180], "hz": 50, "shm": name})
        got = ring_until(name, lambda r: r["tone"] > 0.2, "the tone in the ring")
        check_eq((got["magic"], got["version"], got["rate"], got["channels"], got["capacity"], got["flag"]),
                 ("NPNA", 1, 48000, 2, 96000, 1), "the ring's header")
        check(got["tone"] <= 0.55 and got["peak"] <= 0.55, "the tone at its own level: %r" % got)
        status = c.status(lambda s: s["audio"]["ndi_lead_ms"] > 0)
        check(status["audio"]["ndi_lead_ms"] < 500, "ndi_lead_ms %r" % status["audio"]["ndi_lead_ms"])

        # "sound" false: the ring's flag goes and what it receives from then on is silence.
        outputs(c, {"id": "N", "kind": "ndi", "size": [320, 180], "hz": 50, "shm": name, "sound": False})
        got = ring_until(name, lambda r: r["peak"] == 0, "silence after \"sound\" false")
        check(got["flag"] == 0 and got["advanced"] > 0, "a silent ring still advances: %r" % got)
        outputs(c, {"id": "N", "kind": "ndi", "size": [320, 180], "hz": 50, "shm": name})
        ring_until(name, lambda r: r["flag"] == 1 and r["tone"] > 0.2, "the tone again")
        stop(e, c)
    finally:
        e.kill()


def case_sound_ring_rate():
    """The ring's total advances at the mixer's rate, measured against the reader's own clock."""
    name = memory_name("rate")
    e, c = start_served("ndi-rate")
    try:
        play(c, {"path": "ndi:" + memory_name("no-camera2"), "sound": "live:test:tone", "duration": 3600})
        outputs(c, {"id": "N", "kind": "ndi", "size": [320, 180], "shm": name})
        ring_until(name, lambda r: r["advanced"] > 0, "the ring advancing")
        got = reader("--audio", name + "-audio", "--watch-ms", 3000)
        rate = got["advanced"] * 1000.0 / got["elapsed_ms"]
        check(44000 <= rate <= 52000, "frames a second: %.0f (%r)" % (rate, got))
        stop(e, c)
    finally:
        e.kill()


def case_outputs_reopened_while_the_show_plays():
    """NDI outputs closed and opened again, over and over, while frames and sound are written into
    them: nothing is written after a memory is unmapped, so the engine stays up and the last one works."""
    names = [memory_name("re%d" % i) for i in range(2)]
    e, c = start_served("ndi-reopen")
    try:
        play(c, {"path": "ndi:" + memory_name("no-camera3"), "sound": "live:test:tone", "duration": 3600})
        for i in range(12):
            outputs(c, *[{"id": "N%d" % k, "kind": "ndi", "size": [256, 144], "hz": 30 + 10 * ((i + k) % 3),
                          "shm": names[k]} for k in range(2)])
            time.sleep(0.1)
        for name in names:
            f = reader(name)
            check_eq((f["format"], f["width"]), (2, 256), "frames after reopening")
            ring_until(name, lambda r: r["advanced"] > 0 and r["tone"] > 0.2, "sound after reopening")
        outputs(c)
        check(c.request({"cmd": "status"})["ok"], "the engine serves on")
        stop(e, c)
    finally:
        e.kill()


def case_spout_cannot_share_under_wine():
    """Wine cannot share a texture between devices: a Spout output fails with its message, says so in
    the "outputs" reply and the error event, and the engine serves on with its other outputs."""
    e, c = start_served("spout")
    try:
        got = outputs(c, {"id": "S", "kind": "spout", "spout_name": "Nuvra e2e"},
                      {"id": "U", "kind": "spout"},
                      {"id": "O", "kind": "offscreen", "size": [64, 36]})
        by_id = {o["id"]: o for o in got}
        check_eq((by_id["S"]["ok"], by_id["S"].get("error")), (False, "Direct3D could not be shared with Spout"), "S")
        check_eq((by_id["U"]["ok"], by_id["U"].get("error")), (False, "a Spout sender needs a name"), "U")
        check(by_id["O"]["ok"], "the offscreen output beside them: %r" % got)
        errors = [m.get("text") for m in list(c.received) if isinstance(m, dict) and m.get("event") == "error"]
        check("output S: Direct3D could not be shared with Spout" in errors, "error events %r" % errors)
        status = c.status(lambda s: True)
        check_eq([o["ok"] for o in status["outputs"]], [True, False, False], "the status's outputs")
        check("output S: Direct3D could not be shared with Spout" in e.log(), e.log())
        stop(e, c)
    finally:
        e.kill()


def wait_output_colour(c, output, colour):
    wait_cells(c, [colour], 1, 1, what="output " + output, output=output)


def case_freeze_of_a_slower_output():
    """An NDI output at 1 frame a second skips nearly every frame of the engine, the freeze's frame
    too: it still holds the picture of the freeze, like the screen beside it."""
    name = memory_name("freeze")
    red, blue = png("red.png", RED), png("blue.png", BLUE)
    e, c = start_served("ndi-freeze")
    try:
        r = c.request({"cmd": "program", "program": show(
            {"r": still(red), "b": still(blue)},
            [{"id": "P", "layer": 1, "items": [{"id": "r", "media": "r"}, {"id": "b", "media": "b"}]}])})
        check(r["ok"], "program: %r" % r)
        # The first output paces the engine and is never throttled: N comes after it.
        outputs(c, {"id": "O", "kind": "offscreen", "size": [64, 36]},
                {"id": "N", "kind": "ndi", "size": [64, 36], "hz": 1, "shm": name},
                {"id": "L", "kind": "offscreen", "size": [64, 36], "freezes": False})
        check(c.request({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": "r"}})["ok"], "play r")
        wait_output_colour(c, "N", RED)
        check_eq(c.request({"cmd": "freeze", "action": "on"})["frozen"], True, "freeze on")
        check(c.status(lambda m: m.get("frozen") is True), "status frozen")
        check(c.request({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": "b"}})["ok"], "play b")
        wait_output_colour(c, "L", BLUE)
        # Long enough for N's next frames at its own rate.
        time.sleep(2.5)
        for output in ("N", "O"):
            got = snapshot(c, output=output)["cells"][0]
            check(near(got, RED), "the frozen output %s shows %r, not red" % (output, got))
        check_eq(c.request({"cmd": "freeze", "action": "off"})["frozen"], False, "freeze off")
        wait_output_colour(c, "N", BLUE)
        stop(e, c)
    finally:
        e.kill()


CASES = [case_frames_rates_and_formats, case_test_pattern_in_both_formats, case_mapping_too_small_is_refused,
         case_sound_ring, case_sound_ring_rate, case_outputs_reopened_while_the_show_plays,
         case_spout_cannot_share_under_wine, case_freeze_of_a_slower_output]
TIMING = [case_sound_ring_rate]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, only=ONLY, timing=TIMING))
