#!/usr/bin/env python3
"""End-to-end checks of the engine's sound in server mode under Wine: a clip's sound reaches the
sound card once "audio" enables it, and without a sound card the show plays silently on the system
clock.

usage: e2e_sound.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]

What the card plays is recorded from the PulseAudio sink's monitor and looked for by its tone's
frequency, so other programs sounding on the same sink meanwhile do not mislead the checks.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_e2e import WORK, check, winpath, run_cases, start_served  # noqa: E402

ONLY = sys.argv[4:]
RATE = 48000
TONE_LINKED = 1733.0  # the HAP clip's linked WAV
TONE_CLIP = 2311.0    # the WAV clip


def make_media():
    """A silent HAP clip with a linked WAV and a WAV clip, each sounding a tone of its own."""
    def ffmpeg(*args):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + list(args), check=True)
    movie = os.path.join(WORK, "clip.mov")
    linked = os.path.join(WORK, "linked.wav")
    clip = os.path.join(WORK, "clip.wav")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=128x72:rate=25:duration=12", "-c:v", "hap", "-format", "hap", movie)
    for path, tone in ((linked, TONE_LINKED), (clip, TONE_CLIP)):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=12" % tone, "-ac", "2",
               "-c:a", "pcm_s16le", path)
    return {
        "rev": 1,
        "media": {
            "v": {"path": winpath(movie), "duration": 12, "fps": 25},
            "w": {"path": winpath(linked), "duration": 12},
            "c": {"path": winpath(clip), "duration": 12, "audio_only": True},
        },
        "playlists": [{"id": "P", "layer": 1, "items": [
            {"id": "movie", "media": "v", "wav": {"media": "w"}},
            {"id": "wav", "media": "c"},
        ]}],
    }


# ---------------------------------------------------------------- PulseAudio

def pulse_monitor():
    """The monitor source of PulseAudio's default sink. Without one nothing the card plays can be
    heard, and a run that cannot hear must not pass: tools/test starts PulseAudio for these checks."""
    check(shutil.which("pactl") and shutil.which("parec"), "no pactl or parec (pulseaudio-utils) to record the card")
    try:
        info = subprocess.run(["pactl", "info"], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        info = None
    for line in info.stdout.splitlines() if info else []:
        if line.startswith("Default Sink:"):
            return line.split(":", 1)[1].strip() + ".monitor"
    raise AssertionError("no PulseAudio sink to record the card from (tools/test starts PulseAudio)")


def record(monitor, seconds):
    """Mono float samples of the monitor for the given time."""
    want = int(RATE * seconds) * 4
    p = subprocess.Popen(["parec", "-d", monitor, "--raw", "--format=float32le", "--rate=%d" % RATE,
                          "--channels=1", "--latency-msec=20"], stdout=subprocess.PIPE)
    data = b""
    try:
        deadline = time.time() + seconds + 5
        while len(data) < want and time.time() < deadline:
            chunk = p.stdout.read1(want - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        p.kill()
        p.wait()
    return struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])


def tone_level(samples, freq, window=2400):
    """Amplitude of the sine at freq in the samples: Goertzel over 50 ms windows, averaged, so that
    a recording that skips a few samples under load (a jump in phase) still measures the tone."""
    k = 2.0 * math.cos(2.0 * math.pi * freq / RATE)
    amplitudes = []
    for start in range(0, len(samples) - window + 1, window):
        s1 = s2 = 0.0
        for x in samples[start:start + window]:
            s1, s2 = x + k * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - k * s1 * s2
        amplitudes.append(2.0 * math.sqrt(max(power, 0.0)) / window)
    return sum(amplitudes) / len(amplitudes) if amplitudes else 0.0


# ffmpeg's sine is 1/8 full scale: heard when well above a tenth of that, silent when far below.
HEARD, SILENT = 0.03, 0.005


def levels(monitor, seconds=1.5):
    samples = record(monitor, seconds)
    check(len(samples) >= RATE * seconds * 0.9, "the monitor gave %d samples" % len(samples))
    return tone_level(samples, TONE_LINKED), tone_level(samples, TONE_CLIP)


def settles(monitor, want, what, tries=6):
    """Records one-second stretches until the levels (linked tone, clip tone) satisfy want: what
    the engine changes reaches the sink after its lead and the sink's latency, later under load."""
    for _ in range(tries):
        got = levels(monitor, 1.0)
        if want(*got):
            return got
    raise AssertionError("%s: tone levels %.4f, %.4f" % (what, got[0], got[1]))


# ---------------------------------------------------------------- helpers

def start(tag, env=None):
    return start_served(tag, env)


def play(c, item):
    check(c.request({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": item}})["ok"], "play " + item)
    return c.status(lambda m: m.get("item") == item and m.get("state") == "playing")


def fresh_status(c):
    """The first status event sent after this call, with the wall time it arrived."""
    while not c.messages.empty():
        c.messages.get_nowait()
    s = c.status()
    return s, time.time()


def clock_rate(c, seconds=4.0):
    """Engine time against wall time over a stretch of status events. A status reaches us late by
    however long the engine and the pipe took, never early: the least late event at each end of
    the stretch gives the rate."""
    fresh_status(c)
    samples = []
    started = time.time()
    while time.time() - started < seconds:
        s = c.status()
        samples.append((time.time(), s["time"]))
    head = [w - t for w, t in samples if w - started < 1.0]
    tail = [w - t for w, t in samples if w - started > seconds - 1.0]
    span = samples[-1][0] - samples[0][0]
    return 1.0 - (min(tail) - min(head)) / span


def sound_state(c):
    """The status event's sound card report."""
    s = fresh_status(c)[0]
    check("audio" in s, "the status event has no \"audio\": %r" % s)
    return s["audio"]


def check_follows_real_time(c, what):
    rate = clock_rate(c)
    check(0.85 < rate < 1.15, "%s: engine time ran at %.3f x real time" % (what, rate))


def stop(e, c):
    check(c.request({"cmd": "quit"})["ok"], "quit")
    check(e.wait_exit() == 0, "exit code")
    c.close()


# ---------------------------------------------------------------- cases

def case_card(program):
    monitor = pulse_monitor()
    e, c = start("card")
    try:
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        play(c, "movie")
        time.sleep(0.3)
        linked, _ = levels(monitor)
        check(linked < SILENT, "the tone sounds before \"audio\" enabled the card: %.4f" % linked)

        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on")
        settles(monitor, lambda linked, other: linked > HEARD and other < SILENT, "the linked WAV on the card")

        # Sound follows the show: the next clip's sound replaces the first one's.
        play(c, "wav")
        settles(monitor, lambda linked, other: linked < SILENT and other > HEARD, "the WAV clip instead")
        card = sound_state(c)
        check(card["running"] is True and card["clock"] == "audio", "sound card not running: %r" % card)

        # Routes by hand: a route that names no sound output silences the layer although it plays;
        # with the audio layer elsewhere, a layer routed to the card by hand is heard there.
        for audio, routes in (({"routes": {"1": ["o:nowhere"]}}, ["o:nowhere"]),
                              ({"layer": 2}, []),
                              ({"layer": 2, "routes": {"1": ["card"]}}, ["card"])):
            check(c.request(dict({"cmd": "audio", "enabled": True}, **audio))["ok"], "audio %r" % audio)
            s = c.status()
            check("layers" in s and s["layers"] and s["layers"][0]["sound_to"] == routes,
                  "%r: routes in use %r" % (audio, s.get("layers")))
            heard = routes == ["card"]
            settles(monitor, lambda _, other: (other > HEARD) if heard else (other < SILENT), json.dumps(audio))

        # A play on a layer that has stopped is heard from its start.
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "automatic routes again")
        check(c.request({"cmd": "play", "target": {"kind": "stop"}})["ok"], "stop")
        c.status(lambda m: m.get("state") == "stopped")
        play(c, "movie")
        settles(monitor, lambda linked, other: linked > HEARD and other < SILENT, "played after a stop")
        stop(e, c)
    finally:
        e.kill()


def case_no_card(program):
    # PulseAudio out of Wine's reach: the engine finds no sound card at all.
    e, c = start("nocard", env={"PULSE_SERVER": "unix:" + os.path.join(WORK, "no-pulse-here")})
    try:
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on without a card")
        play(c, "movie")
        card = sound_state(c)
        check(card["running"] is False and card["clock"] == "system", "a card without PulseAudio: %r" % card)
        linked, _ = levels(pulse_monitor())
        check(linked < SILENT, "sound reached PulseAudio: %.4f" % linked)
        play(c, "wav")
        stop(e, c)
    finally:
        e.kill()


def case_clock_keeps_real_time(program):
    monitor = pulse_monitor()
    e, c = start("cardclock")
    try:
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on")
        play(c, "wav")
        settles(monitor, lambda linked, other: other > HEARD, "the WAV clip on the card")
        # Steady playing: the engine runs on the card's clock, which keeps real time, and the files
        # it plays are loaded ahead (a new file may be late only for its first blocks).
        card = sound_state(c)
        check_follows_real_time(c, "with the card")
        later = sound_state(c)
        check(card["running"] is True and card["clock"] == "audio", "sound card not running: %r" % card)
        check(later["starved"] - card["starved"] <= 1, "sound starved: %r -> %r" % (card, later))
        check(later["underruns"] < 20, "underruns: %r" % later)
        stop(e, c)
    finally:
        e.kill()
    e, c = start("nocardclock", env={"PULSE_SERVER": "unix:" + os.path.join(WORK, "no-pulse-here")})
    try:
        check(c.request({"cmd": "program", "program": program})["ok"], "program")
        check(c.request({"cmd": "audio", "enabled": True})["ok"], "audio on without a card")
        play(c, "movie")
        check_follows_real_time(c, "without a card")
        stop(e, c)
    finally:
        e.kill()


CASES = [case_card, case_no_card, case_clock_keeps_real_time]
TIMING = [case_clock_keeps_real_time]


def main():
    return run_cases(CASES, make_media(), only=ONLY, timing=TIMING)


if __name__ == "__main__":
    sys.exit(main())
