// How one layer plays playlists: timing, loops and cuts, transitions, announcing ahead, chains,
// after-clip and after-playlist switches, playing from nothing and from black, and the transport.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

// Shared by the tests: a refused request leaves its text here, so a check on the text must come
// right after the call that was refused.
std::string g_error;

// Each test works on a player of its own, so its clock can start again at 0 and nothing that
// played before carries over.
ProgramPlayer fresh_player(const Program& program) {
  ProgramPlayer player;
  player.set_program(program, -1);
  return player;
}

// Returns the player's own answer: false means the switch was refused, with the reason in g_error.
bool play(ProgramPlayer& player, const PlayTarget& target, When when, const Transition* transition, double t) {
  return player.request_switch(target, when, transition, t, g_error, "");
}

// The expected times follow from the clip lengths. A lasts 4 s and plays twice, so B starts at 8
// s. B lasts 2 s, but C's 1 s fade overlaps its end, so C starts at 9 s, is alone from 10 s and
// ends at 12 s, one second sooner than the lengths add up to.
void p1_from_the_start() {
  ProgramPlayer player = fresh_player(make_test_program());
  selftest_check(play(player, target_p1(""), When::now, nullptr, 0), "play P1");
  selftest_check(shows_only_a(pictures_at(player, 0).pictures, 0, 1e-6), "t=0: A at 0");
  selftest_check(shows_only_a(pictures_at(player, 3.9).pictures, 3.9, 1e-6), "t=3.9: A at 3.9");
  // Half a second into the second loop. The tolerance tightens to 1e-9 here, so the loop has to
  // restart at exactly 4 s.
  Frame f = pictures_at(player, 4.5);
  check_with(shows_only_a(f.pictures, 0.5, 1e-9) && status_int(player.layer_status(4.5), "loop") == 2,
             "t=4.5: A loops seamlessly, loop 2 of 2 ", describe_pictures(f.pictures));
  f = pictures_at(player, 7.5);
  selftest_check(f.preloads.size() == 1 && f.preloads[0].path == "b.mov" && near(f.preloads[0].lead, 0.5, 1e-6),
                 "t=7.5: B is announced 0.5 s before it starts");
  // Kept to compare with the picture that appears at the cut. Without an announcement it is -1, so
  // the index is never out of range and the test goes on.
  const int64_t slot = f.preloads.size() == 1 ? f.preloads[0].slot : -1;
  f = pictures_at(player, 8.2);
  // The picture must carry the number the announcement gave, which ties what was preloaded to what
  // is shown. shows_only_b is tested first, so pictures[0] is read only when it held.
  check_with(shows_only_b(f.pictures, 0.2, 1e-9) && f.pictures[0].serial == slot,
             "t=8.2: cut to B at 8 s, as the pass announced ", describe_pictures(f.pictures));
  f = pictures_at(player, 9.5);
  // This refers to f's own list: once f is assigned again below, p shows the pictures of that
  // later frame.
  const auto& p = f.pictures;
  // The outgoing clip comes first in the list. C is 9.5 - 9 = 0.5 s in and half of its 1 s fade
  // has passed, hence opacity 0.5.
  check_with(p.size() == 2 && p[0].media == "B" && near(p[0].position, 1.5, 1e-6) && p[1].media == "C" &&
                 near(p[1].position, 0.5, 1e-6) && near(p[1].opacity, 0.5, 1e-6),
             "t=9.5: C fades in over the last second of B (C at 0.5, 50 %) ", describe_pictures(p));
  JsonValue status = player.layer_status(9.5);
  selftest_check(status.get("fade").kind == JsonKind::number && status.get("fade").number == 0.5 &&
                     status_is(status.get("incoming"), "item", "c1"),
                 "status shows the fade");
  // C's position counts from the start of its fade at 9 s, not from the moment it is alone: 10.2 -
  // 9 = 1.2.
  selftest_check(shows_only(pictures_at(player, 10.2).pictures, "C", 1.2, 1e-6), "t=10.2: C alone");
  selftest_check(status_is(player.layer_status(10.2), "next", "end"), "status: after C the show ends");
  f = pictures_at(player, 12.1);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(12.1), "state", "stopped"),
                 "t=12.1: P1 does not loop -- black, stopped");
}

void looping_p1() {
  ProgramPlayer player = fresh_player(make_test_program(true));
  play(player, target_p1(""), When::now, nullptr, 0);
  // These two calls take the player through A's second loop and the fade to C before the playlist
  // wraps.
  pictures_at(player, 5);
  pictures_at(player, 9.5);
  // C ends at 12 s, so A is 0.1 s in. Had A come in with a 1 s fade, it would have started at 11 s
  // and stood at 1.1 s here.
  selftest_check(shows_only_a(pictures_at(player, 12.1).pictures, 0.1, 1e-9),
                 "a looping P1 starts again with A after C (A inherits the cut)");
}

void one_clip_loop_with_fade() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_playlist("P4", ""), When::now, nullptr, 0);
  // A lasts 4 s, so both moments lie 10 ms from the wrap. A fade would show two pictures before it
  // and a position well past 0.01 after it.
  bool before = shows_only_a(pictures_at(player, 3.99).pictures, 3.99, 1e-6);
  bool after = shows_only_a(pictures_at(player, 4.01).pictures, 0.01, 1e-9);
  selftest_check(before && after, "a one-clip looping playlist with a fade repeats with a cut, not a fade into itself");
}

// The program is the one whose P1 loops when played alone, so this shows that the chain overrides
// that loop.
void chain() {
  ProgramPlayer player = fresh_player(make_test_program(true));
  selftest_check(play(player, PlayTarget{TargetKind::chain, "CH", ""}, When::now, nullptr, 0), "play chain CH");
  // Steps from 0 to 11.5 s in half seconds, the last one just before P1 ends at 12 s.
  for (int i = 0; i < 24; ++i) pictures_at(player, i * 0.5);
  Frame f = pictures_at(player, 12.5);
  check_with(shows_only_b(f.pictures, 0.5, 1e-9) &&
                 status_is(player.layer_status(12.5).get("source"), "kind", "chain"),
             "in a chain P1 does not repeat on its own loop: P2 follows ", describe_pictures(f.pictures));
  // P2 began at 12 s and B repeats every 2 s, so a pass starts at 20 s and 20.3 s is 0.3 s into
  // it.
  selftest_check(shows_only_b(pictures_at(player, 20.3).pictures, 0.3, 1e-9), "P2's clip loops forever");
}

void after_forever_clip() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p2(), When::now, nullptr, 0);
  pictures_at(player, 0.5);
  // The clip has no last loop to wait for, so "after the clip" has to mean the end of the pass now
  // playing: asked at 0.5 s, it falls at 2 s.
  bool ok = play(player, target_p1(""), When::after_clip, nullptr, 0.5);
  selftest_check(ok && status_is(player.layer_status(0.5).get("pending"), "when", "after_clip"),
                 "P1 after the clip is pending");
  selftest_check(shows_only_b(pictures_at(player, 1.9).pictures, 1.9, 1e-6), "t=1.9: still B");
  Frame f = pictures_at(player, 2.1);
  selftest_check(shows_only_a(f.pictures, 0.1, 1e-9) && !player.layer_status(2.1).has("pending"),
                 "t=2.1: after the pass of a forever-looping clip, P1 starts");
}

// Asked at 1 s, the switch must wait for all of P1, which ends at 12 s. After-clip would already
// have gone at the end of a pass.
void after_playlist() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  pictures_at(player, 1);
  play(player, target_p2(), When::after_playlist, nullptr, 1.0);
  selftest_check(shows_only_a(pictures_at(player, 4.5).pictures, 0.5, 1e-9),
                 "after-playlist: A still plays its second loop");
  Frame f = pictures_at(player, 8.5);
  // P1 and P2 both show B, so the picture alone cannot tell them apart; the status proves that
  // this is still P1.
  selftest_check(shows_only_b(f.pictures, 0.5, 1e-9) && status_is(player.layer_status(8.5), "playlist", "P1"),
                 "after-playlist: then b1 of P1");
  pictures_at(player, 9.5);
  selftest_check(shows_only(pictures_at(player, 11).pictures, "C", 2, 1e-6), "after-playlist: then C to its end");
  f = pictures_at(player, 12.5);
  // P1 ended at 12 s, so B is 0.5 s in, and now the status has to name P2.
  check_with(shows_only_b(f.pictures, 0.5, 1e-9) && status_is(player.layer_status(12.5), "playlist", "P2"),
             "after-playlist: P2 once P1 has ended ", describe_pictures(f.pictures));
}

void fade_then_black_after_clip() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  pictures_at(player, 1);
  const Transition half{true, 0.5, false};
  play(player, target_p2(), When::now, &half, 1.0);
  Frame f = pictures_at(player, 1.25);
  const auto& p = f.pictures;
  // A keeps moving while it fades out (1.25 s), and B runs from the request at 1 s. A quarter
  // second into a 0.5 s fade gives opacity 0.5.
  check_with(p.size() == 2 && p[0].media == "A" && near(p[0].position, 1.25, 1e-6) && p[1].media == "B" &&
                 near(p[1].position, 0.25, 1e-6) && near(p[1].opacity, 0.5, 1e-6),
             "play now with a 0.5 s fade: A and B mix ", describe_pictures(p));
  selftest_check(shows_only_b(pictures_at(player, 1.6).pictures, 0.6, 1e-6), "after the fade only B");
  // Black is a target like a playlist, without an id or item, so it can wait for the end of a pass
  // too. B's pass runs from 1 s to 3 s.
  play(player, PlayTarget{TargetKind::black, "", ""}, When::after_clip, nullptr, 1.6);
  bool before = shows_only_b(pictures_at(player, 2.9).pictures, 1.9, 1e-6);
  bool after = pictures_at(player, 3.05).pictures.empty();
  selftest_check(before && after, "black after the clip: B (started at 1 s) to its end, then black");
}

void from_nothing_and_black() {
  ProgramPlayer player = fresh_player(make_test_program());
  // There is no playlist whose end could be waited for, so P2 starts at the request time, 3 s, and
  // is 0.5 s in at 3.5 s.
  bool ok = play(player, target_p2(), When::after_playlist, nullptr, 3.0);
  selftest_check(ok && shows_only_b(pictures_at(player, 3.5).pictures, 0.5, 1e-6),
                 "with nothing playing, after-playlist starts at once");
  // Empties the layer, so that the switch at 10 s has no outgoing clip to mix with.
  player.request_stop(4);
  const Transition two{true, 2, false};
  play(player, target_p1("c1"), When::now, &two, 10.0);
  Frame f = pictures_at(player, 11);
  const auto& p = f.pictures;
  // Only one picture, since nothing fades out beneath it. One second into the 2 s fade, C has
  // opacity 0.5 and has already played 1 s.
  check_with(p.size() == 1 && p[0].media == "C" && near(p[0].opacity, 0.5, 1e-6) && near(p[0].position, 1.0, 1e-6),
             "starting from black with a fade: C (chosen clip) fades up ", describe_pictures(p));
}

// One player goes through every step, so each request builds on the state and the time the one
// before it left.
void transport() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  player.request_pause(1);
  Frame f = pictures_at(player, 5);
  selftest_check(shows_only_a(f.pictures, 1, 1e-6) && status_is(player.layer_status(5), "state", "paused"),
                 "paused at 1 s: still A at 1 s at t=5");
  // The 4 s spent paused do not count: A goes on from 1 s at t=5, which makes 2 s at t=6.
  player.request_resume(5);
  selftest_check(shows_only_a(pictures_at(player, 6).pictures, 2, 1e-6), "resumed: A at 2 s at t=6");
  // Next does not wait for the pass to end: B starts at the request time, 6 s.
  bool ok = player.request_next(6, g_error, nullptr);
  selftest_check(ok && shows_only_b(pictures_at(player, 6.5).pictures, 0.5, 1e-9), "next: B from the start");
  ok = player.request_previous(6.5, g_error, nullptr);
  selftest_check(ok && shows_only_a(pictures_at(player, 6.6).pictures, 0.1, 1e-9), "previous: A from the start");
  ok = player.request_previous(6.6, g_error, nullptr);
  selftest_check(ok && shows_only_a(pictures_at(player, 6.7).pictures, 0.1, 1e-9),
                 "previous on the first clip starts it again");
  // The fade length comes first, then the time: 2 s from 7 s on, so half-way at 8 s and over at 9
  // s.
  player.request_black(2, 7);
  f = pictures_at(player, 8);
  // Here the layer's master fades, while the picture stays in the list until the fade is over.
  selftest_check(f.pictures.size() == 1 && near(f.master, 0.5, 1e-6), "black with a 2 s fade: half-way at 8 s");
  f = pictures_at(player, 9.1);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(9.1), "state", "stopped"),
                 "black: stopped after the fade");
  ok = player.request_next(10, g_error, nullptr);
  selftest_check(!ok && g_error == "Nothing is playing", "next with nothing playing says so");
}


// At 5 s A is in its second loop, which runs to 8 s. The new program no longer holds that item, so
// the player has to finish it and then find its place in the changed list.
void program_change_while_playing() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  pictures_at(player, 5);
  Program changed = make_test_program();
  changed.rev = 8;
  for (Playlist& pl : changed.playlists)
    if (pl.id == "P1") {
      // Erasing the first item moves b1 to index 0, so the next line changes b1 and not the
      // deleted clip.
      pl.items.erase(pl.items.begin());
      pl.items[0].loops = 3;
    }
  player.set_program(changed, -1);
  selftest_check(shows_only_a(pictures_at(player, 7.5).pictures, 3.5, 1e-6),
                 "deleting the playing clip does not interrupt it: A plays its 2 loops");
  Frame f = pictures_at(player, 8.1);
  JsonValue status = player.layer_status(8.1);
  // The 3 loops and revision 8 exist only in the changed program, so they prove that b1 was read
  // from it and not from the program P1 started with.
  selftest_check(shows_only_b(f.pictures, 0.1, 1e-9) && status_int(status, "loops") == 3 && status_int(status, "rev") == 8,
                 "then the clip now in its place (b1, with its new 3 loops)");
}

void unplayable_and_failing_media_then_refusals() {
  ProgramPlayer player = fresh_player(make_test_program());
  bool ok = play(player, target_playlist("P3", ""), When::now, nullptr, 0);
  selftest_check(ok && shows_only_b(pictures_at(player, 0.1).pictures, 0.1, 1e-6), "an unplayable clip is skipped");
  // The failure names the media, not the playlist item. B was the only clip P3 could still play,
  // so the layer goes black, and exactly one message is left to take.
  player.media_failed("B", "b.mov cannot be opened", 0.2);
  bool black = pictures_at(player, 0.3).pictures.empty();
  selftest_check(black && player.take_messages().size() == 1,
                 "a file that fails while playing is skipped (nothing left: black)");

  Program no_b = make_test_program();
  // With B marked unplayable too, P3 has nothing left. That is known when the switch is asked for,
  // so the request itself is refused.
  no_b.media["B"].playable = false;
  player.set_program(no_b, -1);
  ok = play(player, target_playlist("P3", ""), When::now, nullptr, 1.0);
  check_with(!ok && g_error == "Nothing in that playlist can be played",
             "a playlist with nothing playable is refused: ", g_error);
  ok = play(player, target_playlist("nope", ""), When::now, nullptr, 1.0);
  selftest_check(!ok && g_error == "That playlist does not exist", "an unknown playlist is refused");
}

void in_and_out_points() {
  // The item is edited before the player gets the program. Each pass covers 1 s to 3 s of A, so it
  // lasts 2 s, and two loops end at 4 s.
  Program program = make_test_program();
  Item& b2 = item_of(program, "P2", "b2");
  b2.media = std::string("A");  // not a literal: GCC 12 warns falsely on short literal assigns
  b2.loops = 2;
  b2.in_s = 1;
  b2.out_s = 3;
  ProgramPlayer player = fresh_player(program);
  play(player, target_p2(), When::now, nullptr, 0);
  Frame f = pictures_at(player, 0.5);
  // At 25 frames a second the in point is frame 1 x 25 = 25 and the out point frame 3 x 25 = 75.
  // The position counts from the start of the file: 1 + 0.5 = 1.5.
  selftest_check(shows_only_a(f.pictures, 1.5, 1e-6) && f.pictures[0].first_frame == 25 && f.pictures[0].end_frame == 75,
                 "in 1 s, out 3 s: A at 1.5 s at t=0.5, frames 25..75");
  // The second pass began at 2 s, so the position is again 1 + 0.5.
  selftest_check(shows_only_a(pictures_at(player, 2.5).pictures, 1.5, 1e-6), "second loop starts again at the in point");
  selftest_check(pictures_at(player, 4.1).pictures.empty(), "after 2 loops of 2 s the one-clip playlist ends");
}

void fade_longer_than_the_clips() {
  Program program = make_test_program();
  // Ten seconds is longer than both B (2 s) and C (3 s).
  item_of(program, "P1", "c1").transition.seconds = 10;
  ProgramPlayer player = fresh_player(program);
  play(player, target_p1("b1"), When::now, nullptr, 0);
  Frame f = pictures_at(player, 1);
  const auto& p = f.pictures;
  // Cut to 2 s, the fade covers all of b1 and starts with it at 0, so C is at 1 / 2 = 0.5 after
  // one second.
  check_with(p.size() == 2 && near(p[0].position, 1.0, 1e-6) && near(p[1].opacity, 0.5, 1e-6),
             "a fade longer than the clips is cut to the shorter clip (2 s) ", describe_pictures(p));
}

void resume_points() {
  ProgramPlayer first = fresh_player(make_test_program());
  play(first, PlayTarget{TargetKind::chain, "CH", ""}, When::now, nullptr, 0);
  pictures_at(first, 8.5);
  // The point is plain JSON, so it can be handed to another player that runs on another clock.
  JsonValue point = first.resume_point(8.5);
  selftest_check(status_is(point, "item", "b1") && point.get("elapsed").kind == JsonKind::number &&
                     near(point.get("elapsed").number, 0.5, 1e-6) && status_is(point, "source", "chain"),
                 "resume point: b1, 0.5 s in, in chain CH");

  ProgramPlayer second = fresh_player(make_test_program());
  bool ok = second.request_resume_point(point, 100, g_error);
  Frame f = ok ? pictures_at(second, 100.4) : Frame{};
  // The point holds time within the clip, not clock time: 0.5 s at the request at 100 s, plus 0.4
  // s, is 0.9 s.
  check_with(ok && shows_only_b(f.pictures, 0.9, 1e-6) && status_is(second.layer_status(100.4).get("source"), "id", "CH"),
             "a fresh engine resumes b1 where it was (0.9 s at 0.4 s later), still in the chain ",
             describe_pictures(f.pictures));

  JsonValue paused_point = point;
  paused_point.set("state", JsonValue::make_string("paused"));
  ProgramPlayer third = fresh_player(make_test_program());
  third.request_resume_point(paused_point, 50, g_error);
  f = pictures_at(third, 60);
  // Ten seconds after the request B is still at 0.5 s, so the pause holds from the start.
  check_with(shows_only_b(f.pictures, 0.5, 1e-6) && third.is_paused(), "a paused resume point comes back paused ",
             describe_pictures(f.pictures));
  ok = third.request_resume_point(json_from_text(R"({"state": "stopped"})"), 61, g_error);
  selftest_check(!ok, "a stopped resume point resumes nothing");
}

}  // namespace

void test_playlists() {
  // The string outlives a run, so text from an earlier one is dropped first.
  g_error.clear();
  p1_from_the_start();
  looping_p1();
  one_clip_loop_with_fade();
  chain();
  after_forever_clip();
  after_playlist();
  fade_then_black_after_clip();
  from_nothing_and_black();
  transport();
  program_change_while_playing();
  unplayable_and_failing_media_then_refusals();
  in_and_out_points();
  fade_longer_than_the_clips();
  resume_points();
}
