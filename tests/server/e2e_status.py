#!/usr/bin/env python3
"""End-to-end checks of the engine's status event and frame clock under Wine, through the pipe.

usage: e2e_status.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_e2e import Client, WORK, check, check_eq, winpath, run_cases, start_served  # noqa: E402

ONLY = sys.argv[4:]

EVENT_KEYS = ["event", "instance", "time", "layer", "resume", "resumes", "armed", "layers", "audio_layer",
              "audio_from", "pace_hz", "outputs", "outputs_rev", "outputs_hidden", "frozen", "stats",
              "composition", "audio"]
STATS_KEYS = ["refreshes", "late", "held", "shown", "failed", "decks", "decode_p99_ms", "vram_used_mb",
              "vram_total_mb"]
AUDIO_KEYS = ["enabled", "running", "device", "rate", "channels", "latency_ms", "underruns", "starved", "clock",
              "picture_ahead_ms", "live", "live_delay_ms", "ndi_lead_ms"]
LAYER_KEYS = ["layer", "targets", "sound_to", "sound_by_hand"]  # after the layer's own status keys


class TimedClient(Client):
    """A client that also notes when each message arrived."""

    def __init__(self, engine):
        self.arrivals = []
        super().__init__(engine)

    def _read(self):
        for line in self.proc.stdout:
            text = line.decode("utf-8", "replace").rstrip("\n")
            try:
                msg = json.loads(text)
            except ValueError:
                msg = text
            self.arrivals.append((time.time(), msg))
            self.received.append(msg)
            self.messages.put(msg)

    def statuses_since(self, start):
        return [(t, m) for t, m in list(self.arrivals)
                if t >= start and isinstance(m, dict) and m.get("event") == "status"]


def make_show():
    """A HAP clip and a tone; playlist Q on layer 1 without sound, playlist P on layer 2 with it."""
    movie = os.path.join(WORK, "status-clip.mov")
    tone = os.path.join(WORK, "status-tone.wav")
    if not os.path.exists(movie):
        run = lambda *a: subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + list(a), check=True)
        run("-f", "lavfi", "-i", "testsrc=size=128x72:rate=25:duration=20", "-c:v", "hap", "-format", "hap", movie)
        run("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2", "-c:a",
            "pcm_s16le", tone)
    return {
        "rev": 1,
        "media": {"v": {"path": winpath(movie), "duration": 20, "fps": 25},
                  "w": {"path": winpath(tone), "duration": 20}},
        "playlists": [
            {"id": "Q", "layer": 1, "items": [{"id": "q1", "media": "v", "audio": False}]},
            {"id": "P", "layer": 2, "items": [{"id": "p1", "media": "v", "wav": {"media": "w"}},
                                              {"id": "p2", "media": "v"}]},
        ],
    }


def start(tag, env=None):
    return start_served(tag, env, TimedClient)


def stop(e, c):
    try:
        c.request({"cmd": "quit"})
        e.wait_exit()
    finally:
        c.close()
        e.kill()


_ids = [0]


def fresh_status(c, predicate=lambda m: True):
    """A status event sent after this call; whatever came before it is passed over."""
    _ids[0] += 1
    mark = "fresh-%d" % _ids[0]
    c.send({"id": mark, "cmd": "status"})
    while True:
        m = c.next(20, skip_status=False)
        if isinstance(m, dict) and m.get("event") == "reply" and m.get("id") == mark:
            break
    return c.status(predicate)


def check_keys(s):
    keys = list(s)
    own = keys[:keys.index("event")]
    check_eq(keys, own + [k for k in EVENT_KEYS if k not in own], "keys of the event")
    check_eq(list(s["stats"]), STATS_KEYS, "keys of stats")
    check_eq(list(s["audio"]), AUDIO_KEYS, "keys of audio")
    check_eq(s["composition"], {"width": 1920, "height": 1080}, "composition")
    check(len(s["instance"]) == 16 and all(ch in "0123456789abcdef" for ch in s["instance"]), s["instance"])
    for entry in s["layers"]:
        k = list(entry)
        check_eq(k[k.index("layer"):], LAYER_KEYS, "keys of a layer entry")
    return own


def intervals(statuses):
    return [b[0] - a[0] for a, b in zip(statuses, statuses[1:])]


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


# ---------------------------------------------------------------- cases

def case_idle_and_front_layer():
    e, c = start("front")
    try:
        # Nothing played yet: layer 1 stands for the show, stopped, and no layer is listed.
        s = fresh_status(c)
        own = check_keys(s)
        check_eq(own, ["state", "rev", "armed"], "a stopped layer's own keys")
        check_eq((s["layer"], s["state"], s["layers"], s["audio_from"]), (1, "stopped", [], 0), "no layers")
        check_eq([r["layer"] for r in s["resumes"]], [1], "layer 1 made by the status")
        check_eq((s["pace_hz"], s["outputs"], s["frozen"], s["outputs_hidden"]), (0, [], False, False), "idle")
        check(s["stats"]["vram_total_mb"] > 0, "graphics memory: %r" % s["stats"])

        # A command is answered by a status event in the same turn, whenever it comes.
        for delay in (0.15, 0.45, 0.8):
            answered_by_a_status(c, delay)

        check(c.request({"cmd": "program", "program": make_show()})["ok"], "program")
        check(c.request({"cmd": "play", "layer": 2, "target": {"kind": "playlist", "id": "P"}})["ok"], "play P")
        check(c.request({"cmd": "play", "layer": 1, "target": {"kind": "clip", "id": "Q", "item": "q1"}})["ok"], "clip")
        s = c.status(lambda m: len(m["layers"]) == 2)
        check_keys(s)
        # The front layer is the first that plays more than a single clip; layers go in number order.
        check_eq((s["layer"], s["playlist"], s["item"]), (2, "P", "p1"), "front layer")
        check_eq([(l["layer"], l["playlist"], l["item"]) for l in s["layers"]], [(1, "Q", "q1"), (2, "P", "p1")],
                 "layers")
        for l in s["layers"]:
            check_eq((l["targets"], l["sound_by_hand"]), ([], False), "layer %d routing" % l["layer"])
        check("card" in s["layers"][1]["sound_to"], "layer 2's sound: %r" % s["layers"][1])
        # Layer 1 has no sound of its own: the sound is taken from layer 2 unless a layer is named.
        check_eq((s["audio_layer"], s["audio_from"]), (0, 2), "automatic audio layer")
        for layer, want in ((1, 1), (7, 0), (0, 2)):
            check(c.request({"cmd": "audio", "enabled": False, "layer": layer})["ok"], "audio layer")
            s = fresh_status(c)
            check_eq((s["audio_layer"], s["audio_from"]), (layer, want), "audio layer %d" % layer)
    finally:
        stop(e, c)


def answered_by_a_status(c, delay):
    """Waits `delay`, sends a command; the reply and then a status event are the next messages. The
    wall time from sending to that status."""
    time.sleep(delay)
    sent = time.time()
    check(c.request({"cmd": "status"})["ok"], "status")
    c.status()
    after = [(t, m) for t, m in c.arrivals if t >= sent]
    kinds = [m.get("event") for t, m in after if isinstance(m, dict)]
    check(kinds[:2] == ["reply", "status"], "after a command: %r" % kinds)
    return after[1][0] - sent


def case_status_cadence():
    e, c = start("cadence")
    try:
        # Idle cadence: about a second apart.
        fresh_status(c)
        t0 = time.time()
        time.sleep(4.2)
        gaps = intervals(c.statuses_since(t0))
        check(len(gaps) >= 2 and all(0.7 < g < 1.6 for g in gaps), "idle status gaps: %r" % gaps)
        for delay in (0.15, 0.45, 0.8):
            late = answered_by_a_status(c, delay)
            check(late < 0.5, "status %.3f s after a command" % late)

        check(c.request({"cmd": "program", "program": make_show()})["ok"], "program")
        check(c.request({"cmd": "play", "layer": 2, "target": {"kind": "playlist", "id": "P"}})["ok"], "play P")
        c.status(lambda m: len(m["layers"]) == 1)
        # Playing cadence: about a tenth of a second apart.
        t0 = time.time()
        time.sleep(2.0)
        statuses = c.statuses_since(t0)
        gaps = intervals(statuses)
        # A status goes with the first tick 0.1 s after the previous one, so ticks slower than that
        # (Wine draws on the CPU, more so on a loaded machine) space them out to one per tick.
        ticks = statuses[-1][1]["stats"]["refreshes"] - statuses[0][1]["stats"]["refreshes"]
        tick = (statuses[-1][0] - statuses[0][0]) / max(ticks, 1)
        longest = max(0.16, 0.1 + 1.5 * tick)
        check(0.5 * 2.0 / max(0.1, tick) - 1 <= len(gaps) <= 30 and 0.07 < median(gaps) < longest,
              "playing status gaps: %r (%.3f s per tick)" % (gaps, tick))

        # Graphics memory is read at most once a second, however often events go.
        used = [(t, m["stats"]["vram_used_mb"]) for t, m in c.statuses_since(t0)]
        changes = [t for (t, a), (_, b) in zip(used, used[1:]) if a != b]
        check(all(b - a > 0.8 for a, b in zip(changes, changes[1:])), "graphics memory changes: %r" % changes)

        # Back to idle: the slow cadence returns.
        check(c.request({"cmd": "play", "target": {"kind": "stop"}})["ok"], "stop")
        c.status(lambda m: m["layers"] == [])
        t0 = time.time()
        time.sleep(2.5)
        gaps = intervals(c.statuses_since(t0))
        check(1 <= len(gaps) <= 3 and all(g > 0.7 for g in gaps), "idle again: %r" % gaps)
    finally:
        stop(e, c)


def pulse_available():
    if not shutil.which("pactl"):
        return False
    try:
        return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def clock_pace(c, seconds=3.0):
    """Engine seconds per real second, from the "time" of status events asked for every 0.1 s. At each
    end of the stretch the least delayed event counts, so a loaded machine's late deliveries do not."""
    start = time.time()
    while time.time() - start < seconds:
        c.send({"cmd": "status"})
        time.sleep(0.1)
    fresh_status(c)
    got = [(t, m["time"]) for t, m in c.statuses_since(start)]
    first = [g for g in got if g[0] - start < 0.3 * seconds]
    last = [g for g in got if g[0] - start > 0.7 * seconds]
    a = min(first, key=lambda g: g[0] - g[1])
    b = min(last, key=lambda g: g[0] - g[1])
    return (b[1] - a[1]) / (b[0] - a[0])


def case_clock_sources():
    e, c = start("clock")
    try:
        s = fresh_status(c)
        check_eq((s["audio"]["clock"], s["audio"]["running"], s["audio"]["latency_ms"]), ("system", False, 0),
                 "no card enabled")
        check(abs(s["audio"]["picture_ahead_ms"]) < 5, "picture ahead without outputs: %r" % s["audio"])

        # The A/V offset moves every picture time.
        check(c.request({"cmd": "audio", "enabled": False, "av_offset_ms": 100})["ok"], "offset")
        s = fresh_status(c)
        check(95 < s["audio"]["picture_ahead_ms"] < 105, "offset 100 ms: %r" % s["audio"])
        check(c.request({"cmd": "audio", "enabled": False, "av_offset_ms": 0})["ok"], "offset back")

        check(pulse_available(), "no PulseAudio for the sound card's clock (tools/test starts one)")
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on")
        s = c.status(lambda m: m["audio"]["running"], timeout=20)
        a = s["audio"]
        check_eq((a["enabled"], a["clock"], a["rate"] > 0, a["channels"] > 0), (True, "audio", True, True), "card")
        check(a["device"] != "", "card figures: %r" % a)
        before = s["time"]
        time.sleep(1.0)
        # Stopping the card hands the time back to the system clock without going backwards.
        check(c.request({"cmd": "audio", "enabled": False})["ok"], "audio off")
        s = c.status(lambda m: not m["audio"]["running"])
        check_eq((s["audio"]["clock"], s["audio"]["enabled"]), ("system", False), "card off")
        check(s["time"] > before, "time went back: %r -> %r" % (before, s["time"]))
    finally:
        stop(e, c)

    # PulseAudio out of Wine's reach: no sound card at all, and the show's time is the system's.
    e, c = start("nocard", env={"PULSE_SERVER": "unix:" + os.path.join(WORK, "no-pulse-here")})
    try:
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on without a card")
        time.sleep(1.0)
        a = fresh_status(c)["audio"]
        check_eq((a["enabled"], a["running"], a["clock"]), (True, False, "system"), "no card")
    finally:
        stop(e, c)


def case_clock_pace():
    e, c = start("clockpace")
    try:
        pace = clock_pace(c)
        check(0.9 < pace < 1.1, "system clock pace %.3f" % pace)
        check(pulse_available(), "no PulseAudio for the sound card's clock (tools/test starts one)")
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on")
        c.status(lambda m: m["audio"]["running"], timeout=20)
        time.sleep(1.0)  # the stream's first moments, while its buffers fill, do not count
        underruns = fresh_status(c)["audio"]["underruns"]
        latencies = []
        for _ in range(5):
            latencies.append(fresh_status(c)["audio"]["latency_ms"])
            time.sleep(0.1)
        pace = clock_pace(c)
        dry = fresh_status(c)["audio"]["underruns"] > underruns
        # Written minus played: on a card that keeps up, what waits in its buffer (20 ms asked for,
        # 17 to 30 ms measured under Wine), never more than a few buffers. Between its reports the
        # played position is carried on by real time, which runs ahead of a slowed sink by up to a
        # buffer (-5 ms seen). Only a card that ran dry, counted as an underrun, falls further behind.
        low = -1000 if dry else -20
        check(all(low < l < 100 for l in latencies), "latency %r ms (underruns: %s)" % (latencies, dry))
        # The card's clock runs at the rate Wine's driver reports the stream played: 0.996 of real
        # time on a quiet machine, but 0.74 to 0.95 on a loaded one, without underruns and while
        # PulseAudio's sink itself kept real time (its monitor, recorded over the same stretch, gave
        # 1.000), so nothing in the run can stand for what the driver should have reported. What the
        # driver's lag cannot do is make the clock run fast, and a wrong unit would be off many times.
        check(0.6 < pace < 1.05, "audio clock pace %.3f (underruns: %s)" % (pace, dry))
    finally:
        stop(e, c)

    e, c = start("nocardpace", env={"PULSE_SERVER": "unix:" + os.path.join(WORK, "no-pulse-here")})
    try:
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on without a card")
        time.sleep(1.0)
        pace = clock_pace(c)
        check(0.9 < pace < 1.1, "system clock pace without a card %.3f" % pace)
    finally:
        stop(e, c)


def refresh_rate(c, seconds=2.0):
    """Ticks per second of engine time, from the status events' refresh counter."""
    a = fresh_status(c)
    time.sleep(seconds)
    b = fresh_status(c)
    return (b["stats"]["refreshes"] - a["stats"]["refreshes"]) / (b["time"] - a["time"])


def case_frames_and_pace():
    e, c = start("pace")
    try:
        # Nothing drawn, so that Wine's CPU renderer keeps up: what paces the loop holds its rate. The
        # pacer without outputs or with a rate asked for, an offscreen output first at its own rate,
        # and the engine's clock for a window whose refreshes Wine cannot count.
        offscreen = {"id": "A", "kind": "offscreen", "size": [64, 36], "hz": 50}
        window = {"id": "W", "kind": "window", "rect": [40, 40, 160, 90]}
        small = {"width": 64, "height": 36}
        table = [
            ("no outputs", {"composition": small, "outputs": []}, 60),
            ("offscreen first at 50 Hz", {"composition": small, "outputs": [offscreen]}, 50),
            ("offscreen first, 40 fps asked", {"composition": dict(small, pace="fps", fps=40), "outputs": [offscreen]},
             40),
            ("window first", {"composition": small, "outputs": [window, offscreen]}, 60),
            ("window first, 24 fps asked", {"composition": dict(small, pace="fps", fps=24), "outputs": [window]}, 24),
            ("hidden outputs", {"cmd": "outputs_visible", "action": "hide"}, 24),
            ("no outputs again", {"composition": small, "outputs": []}, 60),
        ]
        ratios = []
        for what, outputs, want in table:
            if outputs is not None:
                check(c.request(dict({"cmd": "outputs"}, **outputs))["ok"], what)
            time.sleep(0.5)
            # A loaded machine only makes a loop miss ticks, never run ahead of its pace: of two
            # stretches the faster is the nearer to the truth, and beyond its pace by no more than
            # a tick or two of counting.
            rate = max(refresh_rate(c, 1.5), refresh_rate(c, 1.5))
            check(rate <= 1.05 * want, "%s: %.1f frames per second" % (what, rate))
            ratios.append((what, rate / want))
        # How far below their pace the loops fall depends on the machine's load, so each is judged
        # against the others of this run. A loop paced by a slower source than its own (50 for 60)
        # falls a sixth or more below them; a window beside an offscreen output, the heaviest row
        # here, was measured 12 % below them under load.
        reference = median([r for _, r in ratios])
        check(reference > 0.7, "the loop keeps %.2f of its pace: %r" % (reference, ratios))
        for what, ratio in ratios:
            check(ratio > 0.85 * reference, "%s: %.2f of its pace, the run's reference %.2f (%r)"
                  % (what, ratio, reference, ratios))
    finally:
        stop(e, c)


def case_pace_line_and_frame_figures():
    e, c = start("figures")
    try:
        window = {"id": "W", "kind": "window", "rect": [40, 40, 160, 90]}
        check(c.request({"cmd": "outputs", "composition": {"width": 64, "height": 36}, "outputs": [window]})["ok"],
              "window")
        line = "] 60.000 fps (Auto) on the engine's clock: the refreshes cannot be counted of the first output (60.000 Hz)"
        deadline = time.time() + 20
        while line not in e.log() and time.time() < deadline:
            time.sleep(0.1)
        check(line in e.log(), "pace line: " + e.log())
        check(c.request({"cmd": "outputs", "composition": {"width": 64, "height": 36}, "outputs": []})["ok"], "none")

        # A clip that plays moves the frame figures; its decode times are reported once each.
        check(c.request({"cmd": "program", "program": make_show()})["ok"], "program")
        t0 = time.time()
        check(c.request({"cmd": "play", "layer": 2, "target": {"kind": "playlist", "id": "P"}})["ok"], "play P")
        s = c.status(lambda m: m["stats"]["shown"] >= 3)
        playing = [m["stats"] for t, m in c.statuses_since(t0)]
        check(max(st["decks"] for st in playing) >= 1, "decks while playing")
        check(any(st["decode_p99_ms"] > 0 for st in playing), "decode times while playing: %r" % playing)
        check_eq(s["stats"]["failed"], 0, "a good clip")
        check(c.request({"cmd": "play", "target": {"kind": "stop"}})["ok"], "stop")
        c.status(lambda m: m["layers"] == [])
        time.sleep(1.5)
        s = fresh_status(c)
        shown = s["stats"]["shown"]
        check_eq(s["stats"]["decode_p99_ms"], 0, "decode times after the clip stopped")
        check(1 <= s["stats"]["decks"] <= 4, "the clip's deck kept as a spare: %r" % s["stats"])
        time.sleep(1.0)
        check_eq(fresh_status(c)["stats"]["shown"], shown, "shown frames after the stop")
    finally:
        stop(e, c)


CASES = [case_idle_and_front_layer, case_status_cadence, case_clock_sources, case_clock_pace, case_frames_and_pace,
         case_pace_line_and_frame_figures]
TIMING = [case_status_cadence, case_clock_pace, case_frames_and_pace]


def main():
    return run_cases(CASES, only=ONLY, timing=TIMING)


if __name__ == "__main__":
    sys.exit(main())
