#!/usr/bin/env python3
"""check_tools.py EXE MEDIA_DIR GROUP: runs the engine's one-shot tools or its player under Wine on
ffmpeg-made media and checks their lines, their files against ffmpeg's own decode, and their errors."""
import json
import os
import re
import subprocess
import sys
import tempfile

exe, media, group = sys.argv[1], sys.argv[2], sys.argv[3]
wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine-run")
failures = []


def run(*args):
    # On a busy machine Wine's own loader can fail an assertion as the process tears down, after the
    # program said all it had to say: the exit code is then the loader's, not the program's. Only a
    # run that ended so is made again, and the new run is checked whole.
    for _ in range(3):
        p = subprocess.run([wine_run, exe, *args], capture_output=True, text=True, timeout=300)
        if p.returncode == 0 or "Inconsistency detected by ld.so" not in p.stderr:
            break
    return p.returncode, p.stdout.replace("\r", ""), p.stderr.replace("\r", "")


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def m(name):
    return os.path.join(media, name)


def expect_error(args, message):
    code, out, err = run(*args)
    check(code == 2 and ("ERROR: " + message) in err and out == "",
          f"{args[0]} {args[1:]} -> exit {code}, stderr {err!r}, expected ERROR: {message}")


def probes():
    table = [
        (["--probe", m("tools-sound.mov")],
         "fourcc Hap1\nsize 128x72\nframes 30\nfps 30000/1001\nduration 1.001\n"),
        (["--probe", m("tools-hap-q.mov")],
         "fourcc HapY\nsize 320x180\nframes 50\nfps 25/1\nduration 2.000\n"),
        (["--probe-audio", m("tools-sound.mov")],
         "fourcc sowt\ncodec PCM 16-bit\nplayable 1\nrate 48000\nchannels 2\nbits 16\nfloat 0\nbig_endian 0\n"
         f"frames {os.path.getsize(m('tools-sound.f32')) // 8}\n"),
        (["--probe-audio", m("tools-s24.wav")],
         "fourcc WAVE\ncodec PCM 24-bit\nplayable 1\nrate 48000\nchannels 1\nbits 24\nfloat 0\nbig_endian 0\nframes 12000\n"),
        (["--probe-audio", m("tools-f32.wav")],
         "fourcc WAVE\ncodec PCM 32-bit float\nplayable 1\nrate 32000\nchannels 1\nbits 32\nfloat 1\nbig_endian 0\nframes 8000\n"),
    ]
    for args, want in table:
        code, out, err = run(*args)
        check(code == 0 and out == want, f"{args}: exit {code}, got {out!r}{err!r}, want {want!r}")
    code, out, _ = run("--list-monitors")
    check(code == 0 and re.fullmatch(r"(\d+  \S*  \d+x\d+ at -?\d+,-?\d+(  primary)?\n)+", out) is not None
          and "  primary\n" in out, f"--list-monitors: exit {code}, {out!r}")
    expect_error(["--probe", m("tools-s16.wav")], "")
    expect_error(["--probe", m("missing.mov")], "cannot open the file")
    expect_error(["--probe-audio", m("tools-mpeg4.mov")], "no audio track")


def floats(path):
    import array
    a = array.array("f")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def dump_audio():
    tmp = tempfile.mkdtemp()
    out = os.path.join(tmp, "out.f32")
    # (file, start, count, channels): huge counts are cut to what is left; beyond the end is empty.
    table = [
        ("tools-s16", 0, 18446744073709551615, 2),
        ("tools-s16", 100, 1000, 2),
        ("tools-s24", 11990, 4294967296, 1),
        ("tools-f32", 0, 8000, 1),
        ("tools-sound", 47000, 9223372036854775807, 2),
        ("tools-s16", 22050, 10, 2),
        ("tools-s16", 18446744073709551615, 18446744073709551615, 2),
        ("tools-f32", 5, 0, 1),
    ]
    for name, start, count, ch in table:
        ref = floats(m(name + ".f32"))
        total = len(ref) // ch
        frames = max(0, min(count, total - start)) if start < total else 0
        src = m(name + (".mov" if name == "tools-sound" else ".wav"))
        code, text, err = run("--dump-audio", src, str(start), str(count), out)
        what = f"--dump-audio {name} {start} {count}"
        check(code == 0 and text.startswith(f"dumped {frames} frames of "), f"{what}: exit {code}, {text!r}{err!r}")
        if code != 0:
            continue
        got = floats(out)
        want = ref[start * ch:(start + frames) * ch]
        check(len(got) == len(want), f"{what}: {len(got)} floats, want {len(want)}")
        check(all(abs(a - b) < 1e-6 for a, b in zip(got, want)), f"{what}: samples differ from ffmpeg's decode")
    code, text, _ = run("--dump-audio", m("tools-s16.wav"), "0", "100", out)
    check(text == "dumped 100 frames of WAVE (PCM 16-bit, 44100 Hz, 2 ch)\n", f"dump line {text!r}")
    expect_error(["--dump-audio", m("missing.wav"), "0", "1", out], "cannot open the file")
    expect_error(["--dump-audio", m("tools-s16.wav"), "0", "100", "/nonexistent/dir/out.f32"],
                 "cannot write /nonexistent/dir/out.f32")
    # A full disk: the write (or the close that flushes it) fails and is reported.
    expect_error(["--dump-audio", m("tools-s16.wav"), "0", "100000", "/dev/full"], "cannot write /dev/full")


def dump_frame():
    tmp = tempfile.mkdtemp()
    out = os.path.join(tmp, "out.rgba")
    w, h, size = 320, 180, 320 * 180 * 4
    # BC colour interpolation rounds differently in ffmpeg: HAP within 3; HAP Q within 1 for 98%.
    for name, frame, tolerance, outliers in [("tools-hap", 7, 3, 0.0), ("tools-hap-alpha", 0, 3, 0.0),
                                             ("tools-hap-q", 49, 1, 0.02), ("tools-hap-q", 0, 1, 0.02)]:
        code, text, err = run("--dump-frame", m(name + ".mov"), str(frame), out)
        check(code == 0 and re.match(rf"dumped frame {frame} of Hap.: 320x180 RGBA \(.*out.rgba, GPU .+\)\n$", text),
              f"--dump-frame {name} {frame}: exit {code} {text!r}{err!r}")
        if code != 0:
            continue
        got = open(out, "rb").read()
        with open(m(name + ".rgba"), "rb") as f:
            f.seek(frame * size)
            want = f.read(size)
        check(len(got) == size, f"{name}: {len(got)} bytes, want {size}")
        diffs = [abs(a - b) for a, b in zip(got, want)]
        worst = max(diffs)
        beyond = sum(1 for d in diffs if d > tolerance)
        check(worst <= 3 and beyond <= outliers * size,
              f"{name} frame {frame}: worst {worst}, {beyond} values beyond {tolerance}")
    expect_error(["--dump-frame", m("tools-hap.mov"), "-1", out], "frame -1 does not exist (the clip has 50)")
    expect_error(["--dump-frame", m("tools-hap.mov"), "50", out], "frame 50 does not exist (the clip has 50)")
    expect_error(["--dump-frame", m("tools-mpeg4.mov"), "0", out], "'mp4v' is not played")
    expect_error(["--dump-frame", m("tools-hap.mov"), "0", "/nonexistent/dir/x.rgba"],
                 "cannot write /nonexistent/dir/x.rgba")
    expect_error(["--dump-frame", m("tools-hap.mov"), "0", "/dev/full"], "cannot write /dev/full")


def bench_of(out):
    lines = [l for l in out.splitlines() if l.startswith("BENCH ")]
    return json.loads(lines[0][6:]) if len(lines) == 1 else None


def play():
    # Two decks on an offscreen target: statistics every second, a summary and a benchmark object.
    code, out, err = run("--play", m("tools-hap-q.mov"), "--offscreen", "320x180@60,160x90", "--seconds", "2.5",
                         "--bench", "--stats", "--loop", "--deck-b", m("tools-hap.mov"), "--xfade", "0.5",
                         "--threads", "2", "--start-b", "100")
    check(code == 0, f"--play with deck B: exit {code} {err!r}")
    check(re.match(r"playing HapY 320x180 50 frames at 25\.000 fps \+ deck B on 2 output\(s\), 2 decode threads, GPU .+\n",
                   out) is not None, f"playing line: {out!r}")
    check(re.search(r"^stats t=\d+\.\d refresh=\d+\.\d frames=\d+\.\d skipped=\d+ late=\d+ decode_p99=\d+\.\d\dms "
                    r"upload_p99=\d+\.\d\dms$", out, re.M) is not None, f"no stats line: {out!r}")
    s = re.search(r"^SUMMARY presented=(\d+) loaded=(\d+) skipped=\d+ late=\d+ failed=0 load_avg=[\d.]+ms "
                  r"load_max=[\d.]+ms seconds=([\d.]+)$", out, re.M)
    check(s is not None and int(s.group(1)) > 0 and int(s.group(2)) > 0 and float(s.group(3)) >= 2.5,
          f"summary: {out!r}")
    b = bench_of(out)
    check(b is not None, f"no BENCH line: {out!r}")
    if b:
        check(b["threads"] == 2 and b["outputs"] == 2 and b["offscreen"] is True and
              b["output_sizes"] == ["320x180", "160x90"] and b["frame_ms"]["n"] == b["refreshes"],
              f"bench object {b}")
        decks = b["decks"]
        check([d["deck"] for d in decks] == ["A", "B"] and decks[0]["fourcc"] == "HapY" and
              decks[1]["fourcc"] == "Hap1" and decks[0]["decode_ms"]["n"] > 0 and decks[1]["shown"] > 0 and
              decks[0]["failed"] == 0, f"bench decks {decks}")
    # Without --loop the run ends on its own after deck A's last frame.
    code, out, err = run("--play", m("tools-hap.mov"), "--offscreen", "64x64@200")
    s = re.search(r"^SUMMARY presented=\d+ loaded=\d+ .* seconds=([\d.]+)$", out, re.M)
    check(code == 0 and s is not None and 1.9 <= float(s.group(1)) < 30 and "BENCH" not in out,
          f"--play to the end: exit {code} {out!r}{err!r}")
    expect_error(["--play", m("missing.mov"), "--offscreen", "64x64"], "cannot open the file")
    expect_error(["--play", m("tools-hap.mov"), "--deck-b", m("tools-mpeg4.mov")], "deck B: 'mp4v' is not played")
    expect_error(["--play", m("tools-hap.mov"), "--monitor", "7"], "monitor 7 does not exist (see --list-monitors)")
    expect_error(["--play", m("tools-hap.mov"), "--monitor", "-1"], "monitor -1 does not exist (see --list-monitors)")
    # Refused command lines: the usage text, no error line.
    for args in (["--play"], ["--play", m("tools-hap.mov"), "--window", "800x600,"], ["--play", "x", "--bogus"],
                 ["--probe"], ["--dump-frame", "a", "1"], ["--dump-audio", "a", "0", "1"], ["--probe-audio"]):
        code, out, err = run(*args)
        check(code == 2 and err.startswith("usage:\n") and "ERROR" not in err, f"{args}: exit {code} {err!r}")


{"probes": probes, "dump_audio": dump_audio, "dump_frame": dump_frame, "play": play}[group]()
print("ok" if not failures else f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
