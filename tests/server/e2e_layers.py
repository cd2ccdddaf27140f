#!/usr/bin/env python3
"""End-to-end checks of layers that work together, through the pipe under Wine: stacks played on the
layers below their playlist, hand-over to the next playlist on another layer, scheduled fades that
fall together with the end of a higher layer, one playlist at a time, and groups that start their
next group when their last playlist ends.

usage: e2e_layers.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]

Every item is a solid-colour picture of a set duration on a 192 x 108 composition, so that the
snapshot and the layers of the status event tell which layer shows what.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from engine_e2e import check, check_eq, run_cases, start_served  # noqa: E402
from e2e_frames import BLUE, GREEN, RED, near, png, snapshot, stop, wait_cells  # noqa: E402

ONLY = sys.argv[4:]
SMALL = {"cmd": "outputs", "composition": {"width": 192, "height": 108}, "outputs": []}


def media():
    return {"red": {"path": png("red.png", RED), "duration": 3600},
            "green": {"path": png("green.png", GREEN), "duration": 3600},
            "blue": {"path": png("blue.png", BLUE), "duration": 3600}}


def start(tag, playlists, outputs=None, **flags):
    e, c = start_served(tag)
    r = c.request(dict(SMALL, outputs=outputs or []))
    check(r["ok"], "outputs: %r" % r)
    program = {"rev": 1, "media": media(), "playlists": playlists, **flags}
    check(c.request({"cmd": "program", "program": program})["ok"], "program")
    return e, c


def item(id, medium, seconds, **extra):
    """An item that shows `medium` for `seconds`."""
    return {"id": id, "media": medium, "out_s": seconds, **extra}


def play(c, playlist, layer):
    r = c.request({"cmd": "play", "layer": layer, "target": {"kind": "playlist", "id": playlist}})
    check(r["ok"], "play %s: %r" % (playlist, r))


def layers(status):
    return {entry["layer"]: entry for entry in status["layers"]}


def wait_status(c, predicate, what, timeout=20):
    try:
        return c.status(predicate, timeout)
    except AssertionError as failure:
        raise AssertionError("%s: %s" % (what, failure))


def shows(status, layer, playlist, item_id=None, state="playing"):
    entry = layers(status).get(layer)
    return (entry is not None and entry.get("playlist") == playlist and entry.get("state") == state
            and (item_id is None or entry.get("item") == item_id))


def log_lines(e, pattern):
    return re.findall(pattern, e.log())


# ---------------------------------------------------------------- cases

def case_stack_rounds_then_the_playlist_goes_on():
    # a (red, left half) and b (green, right half) form stack S, then c (blue) follows. Rounds long
    # enough that a loaded machine's first drawn frame and snapshot still fall inside the stack.
    left = {"scale_x": 0.5, "pos_x": -48}
    right = {"scale_x": 0.5, "pos_x": 48}
    playlists = [{"id": "SP", "layer": 3,
                  "items": [item("a", "red", 5.0, group="S", effects=left),
                            item("b", "green", 5.0, group="S", effects=right),
                            item("c", "blue", 60.0)],
                  "stacks": [{"id": "S", "loops": 2}]}]
    e, c = start("stack", playlists)
    try:
        play(c, "SP", 3)
        s = wait_status(c, lambda m: shows(m, 3, "SP", "a") and shows(m, 2, "SP", "b"), "a and b together")
        check_eq(layers(s)[2]["source"]["kind"], "clip", "the clip layer plays b as a clip")
        wait_cells(c, [RED, GREEN], 1, 2, what="stack on layers 3 and 2")
        wait_status(c, lambda m: shows(m, 3, "SP", "c") and 2 not in layers(m), "c after the stack's rounds")
        wait_cells(c, [BLUE, BLUE], 1, 2, what="c after the stack")
        stop(e, c)
        rounds = log_lines(e, r"stack S on layer 3 lasts 5\.000000 s \(round (\d) of 2\)")
        check_eq(rounds, ["1", "2"], "one log line per round")
    finally:
        e.kill()


def case_clip_layers_pause_with_their_playlist():
    playlists = [{"id": "SP", "layer": 3,
                  "items": [item("a", "red", 1.0, group="S"), item("b", "green", 1.0, group="S")],
                  "stacks": [{"id": "S", "loops": 0}]}]
    e, c = start("stackpause", playlists)
    try:
        play(c, "SP", 3)
        wait_status(c, lambda m: shows(m, 3, "SP") and shows(m, 2, "SP", "b"), "stack plays")
        time.sleep(2.5)  # into the third round
        check(c.request({"cmd": "transport", "action": "pause", "layer": 3})["ok"], "pause")
        # The first status in which the playlist's layer is paused has its clip layer paused too.
        s = wait_status(c, lambda m: shows(m, 3, "SP", state="paused"), "layer 3 paused")
        check_eq(layers(s)[2]["state"], "paused", "clip layer paused in the same tick")
        check(c.request({"cmd": "transport", "action": "resume", "layer": 3})["ok"], "resume")
        s = wait_status(c, lambda m: shows(m, 3, "SP"), "layer 3 resumed")
        check_eq(layers(s)[2]["state"], "playing", "clip layer resumed in the same tick")
        # Sent in the middle of a round, away from the moments one round ends and the next begins.
        deadline = time.time() + 10
        while True:
            check(c.request({"cmd": "status"})["ok"], "status")
            entry = layers(c.status())[3]
            if 0.1 <= entry.get("elapsed", -1) <= 0.5:
                break
            check(time.time() < deadline, "a status early in a round of the stack")
        check(c.request({"cmd": "transport", "action": "pause", "layer": 3, "alone": True})["ok"], "pause alone")
        wait_status(c, lambda m: shows(m, 3, "SP", state="paused"), "layer 3 paused alone")
        time.sleep(1.0)
        s = wait_status(c, lambda m: True, "a later status")
        check_eq(layers(s)[2]["state"], "playing", "alone leaves the clip layer playing")
        stop(e, c)
        check(len(log_lines(e, r"stack S on layer 3 lasts 1\.000000 s \(round \d+ of many\)")) >= 2, "endless rounds")
    finally:
        e.kill()


def rounds_stack(loops=2, seconds=1.0):
    return {"id": "S", "after": "seconds", "seconds": seconds, "loops": loops}


def stack_playlist(after_stack, loop):
    """ST on layer 4: a (red) and b (green) form stack S, then the items `after_stack`."""
    return [{"id": "ST", "layer": 4, "loop": loop,
             "items": [item("a", "red", 5.0, group="S"), item("b", "green", 5.0, group="S")] + after_stack,
             "stacks": [rounds_stack()]}]


def watch(c, seconds):
    """Every status event for `seconds`."""
    seen = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            seen.append(c.status(timeout=max(deadline - time.time(), 0.05)))
        except AssertionError:
            break
    return seen


def stack_rounds(e):
    return log_lines(e, r"stack S on layer 4 lasts 1\.000000 s \(round (\d) of 2\)")


def check_member_clip(seen, after, what):
    """While the stack plays, layer 3 plays b; while `after` plays on layer 4, layer 3 plays nothing."""
    stacked = [m for m in seen if shows(m, 4, "ST", "a")]
    check(stacked, "%s: a status while the stack plays" % what)
    for m in stacked:
        check(shows(m, 3, "ST", "b"), "%s: b beside a: %r" % (what, m["layers"]))
    outside = [m for m in seen if shows(m, 4, "ST", after)]
    check(outside, "%s: a status while %s plays" % (what, after))
    for m in outside:
        check(3 not in layers(m), "%s: b is over while %s plays: %r" % (what, after, m["layers"]))


def case_a_stack_played_again_plays_all_its_rounds():
    e, c = start("stackagain", stack_playlist([item("c", "blue", 1.0)], False))
    try:
        for n in (1, 2):
            play(c, "ST", 4)
            wait_status(c, lambda m: shows(m, 4, "ST", "c"), "c after the stack, play %d" % n)
            wait_status(c, lambda m: 4 not in layers(m) and 3 not in layers(m), "ST over, play %d" % n)
        stop(e, c)
        check_eq(stack_rounds(e), ["1", "2", "1", "2"], "both plays run both rounds")
    finally:
        e.kill()


def case_a_looping_stack_plays_all_its_rounds_on_every_pass():
    # An item after the stack shorter than the 6 s in which the next pass is announced, one longer,
    # and the stack alone.
    cases = [("short", [item("c", "blue", 1.0)], 3.0), ("long", [item("c", "blue", 6.5)], 8.5),
             ("alone", [], 2.0)]
    for what, after_stack, pass_seconds in cases:
        e, c = start("stackloop" + what, stack_playlist(after_stack, True))
        try:
            play(c, "ST", 4)
            wait_status(c, lambda m: shows(m, 4, "ST", "a") and shows(m, 3, "ST", "b"), "%s: stack plays" % what)
            seen = watch(c, 2 * pass_seconds + 1.0)
            stop(e, c)
            rounds = stack_rounds(e)
            check(len(rounds) >= 4, "%s: two passes logged: %r" % (what, rounds))
            check_eq(rounds[:4], ["1", "2", "1", "2"], "%s: every pass runs both rounds" % what)
            if after_stack:
                check_member_clip(seen, "c", what)
        finally:
            e.kill()


def case_a_pause_at_a_round_boundary_holds_on_every_layer():
    # Rounds of 0.1 s: many pauses fall in the last frame of a round.
    playlists = [{"id": "SP", "layer": 3,
                  "items": [item("a", "red", 5.0, group="S"), item("b", "green", 5.0, group="S")],
                  "stacks": [{"id": "S", "after": "seconds", "seconds": 0.1, "loops": 0}]}]
    e, c = start("stackpauseedge", playlists)
    try:
        play(c, "SP", 3)
        wait_status(c, lambda m: shows(m, 3, "SP") and shows(m, 2, "SP", "b"), "stack plays")
        for n in range(20):
            check(c.request({"cmd": "transport", "action": "pause", "layer": 3})["ok"], "pause %d" % n)
            s = wait_status(c, lambda m: shows(m, 3, "SP", state="paused"), "layer 3 paused, try %d" % n)
            check_eq(layers(s)[2]["state"], "paused", "clip layer paused in the same tick, try %d" % n)
            later = wait_status(c, lambda m: m["time"] >= s["time"] + 0.3, "a later status, try %d" % n)
            check_eq([layers(later)[k]["state"] for k in (3, 2)], ["paused", "paused"],
                     "both layers stay paused, try %d" % n)
            check(c.request({"cmd": "transport", "action": "resume", "layer": 3})["ok"], "resume %d" % n)
            s = wait_status(c, lambda m: shows(m, 3, "SP"), "layer 3 resumed, try %d" % n)
            check_eq(layers(s)[2]["state"], "playing", "clip layer resumed in the same tick, try %d" % n)
            time.sleep(0.05 + 0.013 * n)
        stop(e, c)
    finally:
        e.kill()


def start_moment(status, layer):
    """Engine time at which what the layer shows started."""
    return status["time"] - layers(status)[layer]["elapsed"]


def hand_over(tag, fade_ms):
    """P1 (2 s, red) on layer 1 hands over to P2 (green) on layer 2, with a fade of fade_ms or a cut:
    the moments P1 and P2 started (engine time), the hand-over lines of the log, and the time of the
    first frame at or after P1's end."""
    p2 = {"id": "P2", "layer": 2, "items": [item("g", "green", 60.0)]}
    if fade_ms:
        p2["transition"] = {"type": "fade", "ms": fade_ms}
    playlists = [{"id": "P1", "layer": 1, "next": "P2", "items": [item("r", "red", 2.0)]}, p2]
    e, c = start(tag, playlists)
    try:
        play(c, "P1", 1)
        s = wait_status(c, lambda m: shows(m, 1, "P1", "r"), "P1 plays")
        p1_start = start_moment(s, 1)
        seen = []
        s = wait_status(c, lambda m: seen.append(m) or (shows(m, 2, "P2", "g") and layers(m)[2]["elapsed"] > 0.1),
                        "P2 plays")
        p2_start = start_moment(s, 2)
        wait_cells(c, [GREEN], 1, 1, what="P2 after P1")
        stop(e, c)
        found = log_lines(e, r"playlist P1 hands over to P2 in (\d+\.\d{6}) s \(layer 2\)\n")
        after_end = min((m["time"] for m in seen if m["time"] >= p1_start + 2.0), default=p1_start + 2.0)
        return found, p1_start, p2_start, after_end
    finally:
        e.kill()


def case_hand_over_to_the_next_playlist():
    # P2 starts on the show clock as P1 ends (or fades in over P1's last 0.5 s), never before. A frame
    # held up past the 0.75 s a hand-over looks ahead finds P1 ended, and P2 may then start as late as
    # that frame: a status goes with every frame of a busy machine, so the first one at or after
    # P1's end bounds it.
    found, p1_start, p2_start, after_end = hand_over("handover", 0)
    end = p1_start + 2.0
    check(end - 0.05 < p2_start < max(end, after_end) + 0.05,
          "P2 starts as P1 ends (%.3f), or at the first frame after (%.3f): %.3f" % (end, after_end, p2_start))
    found, p1_start, p2_start, after_end = hand_over("handoverfade", 500)
    end = p1_start + 2.0
    check(end - 0.5 - 0.05 < p2_start < max(end - 0.5, after_end) + 0.05,
          "P2 fades in over P1's last 0.5 s (%.3f), or at the first frame after P1's end (%.3f): %.3f"
          % (end - 0.5, after_end, p2_start))


def case_hand_over_moments():
    # Queued at the first frame that is at most 0.75 s ahead of P1's end (a busy machine may make that
    # frame late, never early; later than P1's end, P1 is found ended and no hand-over is logged).
    found, p1_start, p2_start, _ = hand_over("handovertime", 0)
    check_eq(len(found), 1, "one hand-over line")
    check(0 <= float(found[0]) <= 0.75, "hand-over found %s s ahead" % found[0])

    found, p1_start, p2_start, _ = hand_over("handoverfadetime", 500)
    check_eq(len(found), 1, "one hand-over line")
    check(0 <= float(found[0]) <= 1.25, "faded hand-over found %s s ahead" % found[0])
    check(abs(p2_start - (p1_start + 1.5)) < 0.05, "P2 fades in over P1's last 0.5 s: %.3f vs %.3f"
          % (p2_start, p1_start + 1.5))


def snapshots_between(c, start, end):
    """The centre colour of snapshots whose picture was drawn between start and end (wall time): each
    is drawn after its request was sent and before it was answered, however slowly a busy machine
    answers."""
    seen = []
    while time.time() < end:
        sent = time.time()
        cell = snapshot(c)["cells"][0]
        if sent >= start and time.time() <= end:
            seen.append(cell)
        time.sleep(0.05)
    return seen


def case_a_fade_beside_an_end_becomes_a_cut():
    playlists = [{"id": "P", "layer": 2, "items": [item("g", "green", 60.0)]},
                 {"id": "Q", "layer": 5, "loop": True, "items": [item("r", "red", 60.0, loops=0)]}]
    fade = 6.0  # long enough for snapshots of a busy machine to fall inside it
    for apart, cut in ((0.0, True), (0.02, False)):
        e, c = start("arming", playlists)
        try:
            play(c, "Q", 5)
            wait_cells(c, [RED], 1, 1, what="Q on layer 5")
            at = time.time() + 3.0
            r = c.request({"cmd": "schedule", "switches": [
                {"id": "in", "at": at, "target": {"kind": "playlist", "id": "P"},
                 "transition": {"type": "fade", "ms": fade * 1000}},
                {"id": "end", "at": at + apart, "target": {"kind": "end", "id": "Q", "item": "playlist"}}]})
            check(r["ok"], "schedule: %r" % r)
            seen = snapshots_between(c, at + 0.3, at + fade - 0.3)
            check(seen, "a snapshot drawn inside the would-be fade")
            if cut:
                check(all(near(cell, GREEN) for cell in seen), "inside the would-be fade P shows in full: %r" % seen)
            else:
                check(any(60 < cell[1] < 200 and cell[0] < 40 for cell in seen), "0.02 s apart it stays a fade: %r" % seen)
            stop(e, c)
        finally:
            e.kill()


def case_one_at_a_time_ends_the_others():
    # X loops on layer 3; P1 on layer 1 hands over to N on layer 2.
    def program(n_targets, x_targets, per_output):
        return [{"id": "X", "layer": 3, "loop": True, "targets": x_targets,
                 "items": [item("x", "blue", 60.0, loops=0)]},
                {"id": "P1", "layer": 1, "next": "N", "items": [item("r", "red", 1.0)]},
                {"id": "N", "layer": 2, "targets": n_targets, "items": [item("g", "green", 60.0)]}], per_output

    outputs = [{"id": "A", "kind": "offscreen", "size": [96, 54]},
               {"id": "B", "kind": "offscreen", "size": [96, 54]}]
    cases = [
        ("everywhere", program([], [], False), lambda s: 3 not in layers(s)),
        ("per output, A of A and B", program(["o:A"], ["o:A", "o:B"], True),
         lambda s: shows(s, 3, "X") and layers(s)[3].get("off") == ["A"]),
        ("per output, A and B", program(["o:A", "o:B"], ["o:A", "o:B"], True), lambda s: 3 not in layers(s)),
    ]
    for what, (playlists, per_output), ended in cases:
        e, c = start("oneatatime", playlists, outputs=outputs, one_at_a_time=True,
                     one_at_a_time_per_output=per_output)
        try:
            play(c, "X", 3)
            wait_status(c, lambda m: shows(m, 3, "X"), "%s: X plays" % what)
            play(c, "P1", 1)
            wait_status(c, lambda m: shows(m, 2, "N"), "%s: N plays" % what)
            wait_status(c, ended, "%s: X ended" % what)
            stop(e, c)
        finally:
            e.kill()


def case_a_next_playlist_hidden_by_a_higher_layer_cuts_in():
    # P1 is taken past its last item; its next playlist N would fade in "over" for 10 s, but X on the
    # higher layer 3 covers N on output A: N cuts in, also on output B where X is not.
    playlists = [{"id": "X", "layer": 3, "loop": True, "targets": ["o:A"], "items": [item("x", "blue", 60.0, loops=0)]},
                 {"id": "P1", "layer": 1, "next": "N", "targets": ["o:B"], "items": [item("r", "red", 60.0)]},
                 {"id": "N", "layer": 2, "targets": ["o:A", "o:B"], "transition": {"type": "over", "ms": 10000},
                  "items": [item("g", "green", 60.0)]}]
    outputs = [{"id": "A", "kind": "offscreen", "size": [96, 54]},
               {"id": "B", "kind": "offscreen", "size": [96, 54]}]
    e, c = start("blockednext", playlists, outputs=outputs, one_at_a_time=True)
    try:
        play(c, "X", 3)
        play(c, "P1", 1)
        wait_status(c, lambda m: shows(m, 3, "X") and shows(m, 1, "P1"), "X and P1 play")
        check(c.request({"cmd": "transport", "action": "next", "layer": 1})["ok"], "next past P1's last item")
        s = wait_status(c, lambda m: shows(m, 2, "N"), "N follows P1")
        check(layers(s)[2]["elapsed"] < 5.0, "N seen early enough to tell a cut from its fade: %r" % layers(s)[2])
        # A busy machine may present N's first picture some frames after the status names it: waiting
        # a little still tells a cut from the fade, which 7 s into its 10 s is far from full green.
        deadline = time.time() + 2.0
        cell = snapshot(c, output="B")["cells"][0]
        while not near(cell, GREEN) and time.time() < deadline:
            time.sleep(0.05)
            cell = snapshot(c, output="B")["cells"][0]
        check(near(cell, GREEN), "N shows in full on B at once: %r" % (cell,))
        stop(e, c)
    finally:
        e.kill()


def case_a_group_ends_with_its_last_playlist():
    # G1 plays P1 (1 s) and P2 (2 s) on layers 1 and 2, then its next group G2, which loops P3 (1 s).
    playlists = [{"id": "P1", "layer": 1, "items": [item("r", "red", 1.0)]},
                 {"id": "P2", "layer": 2, "items": [item("g", "green", 2.0)]},
                 {"id": "P3", "layer": 3, "items": [item("b", "blue", 1.0)]}]
    groups = [{"id": "G1", "playlists": ["P1", "P2"], "next": "G2"},
              {"id": "G2", "playlists": ["P3"], "loop": True}]
    e, c = start("groups", playlists, groups=groups)
    try:
        for playlist, layer in (("P1", 1), ("P2", 2)):
            r = c.request({"cmd": "play", "layer": layer, "group": "G1",
                           "target": {"kind": "playlist", "id": playlist}})
            check(r["ok"], "play %s: %r" % (playlist, r))
        s = wait_status(c, lambda m: shows(m, 2, "P2") and 1 not in layers(m), "P1 over, P2 plays")
        check(3 not in layers(s), "G2 waits while P2 of G1 still plays: %r" % s["layers"])
        p2_start = start_moment(s, 2)
        s = wait_status(c, lambda m: shows(m, 3, "P3"), "G2 follows G1")
        check(abs(start_moment(s, 3) - (p2_start + 2.0)) < 0.05,
              "P3 starts as P2 ends: %.3f vs %.3f" % (start_moment(s, 3), p2_start + 2.0))
        deadline = time.time() + 20
        while len(log_lines(e, r"playlist P3 ended by itself \(group G2\)\n")) < 2 and time.time() < deadline:
            time.sleep(0.2)
        wait_status(c, lambda m: shows(m, 3, "P3"), "the looping group G2 plays P3 again")
        ended = log_lines(e, r"playlist (P\d) ended by itself \(group (G\d)\)\n")
        check_eq(ended[:4], [("P1", "G1"), ("P2", "G1"), ("P3", "G2"), ("P3", "G2")], "ended playlists")
        stop(e, c)
    finally:
        e.kill()


CASES = [case_stack_rounds_then_the_playlist_goes_on, case_clip_layers_pause_with_their_playlist,
         case_a_stack_played_again_plays_all_its_rounds, case_a_looping_stack_plays_all_its_rounds_on_every_pass,
         case_a_pause_at_a_round_boundary_holds_on_every_layer,
         case_hand_over_to_the_next_playlist, case_hand_over_moments, case_a_fade_beside_an_end_becomes_a_cut,
         case_one_at_a_time_ends_the_others, case_a_next_playlist_hidden_by_a_higher_layer_cuts_in,
         case_a_group_ends_with_its_last_playlist]
TIMING = [case_hand_over_moments]


def main():
    return run_cases(CASES, only=ONLY, timing=TIMING)


if __name__ == "__main__":
    sys.exit(main())
