// How one layer plays playlists: timing, loops and cuts, transitions, announcing ahead, chains,
// after-clip and after-playlist switches, playing from nothing and from black, and the transport.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

std::string g_error;

ProgramPlayer fresh_player(const Program& program) {
  ProgramPlayer player;
  player.set_program(program, -1);
  return player;
}

bool play(ProgramPlayer& player, const PlayTarget& target, When when, const Transition* transition, double t) {
  return player.request_switch(target, when, transition, t, g_error, "");
}

void p1_from_the_start() {
  ProgramPlayer player = fresh_player(make_test_program());
  selftest_check(play(player, target_p1(""), When::now, nullptr, 0), "play P1");
  selftest_check(shows_only_a(pictures_at(player, 0).pictures, 0, 1e-6), "t=0: A at 0");
  selftest_check(shows_only_a(pictures_at(player, 3.9).pictures, 3.9, 1e-6), "t=3.9: A at 3.9");
  Frame f = pictures_at(player, 4.5);
  check_with(shows_only_a(f.pictures, 0.5, 1e-9) && status_int(player.layer_status(4.5), "loop") == 2,
             "t=4.5: A loops seamlessly, loop 2 of 2 ", describe_pictures(f.pictures));
  f = pictures_at(player, 7.5);
  selftest_check(f.preloads.size() == 1 && f.preloads[0].path == "b.mov" && near(f.preloads[0].lead, 0.5, 1e-6),
                 "t=7.5: B is announced 0.5 s before it starts");
  const int64_t slot = f.preloads.size() == 1 ? f.preloads[0].slot : -1;
  f = pictures_at(player, 8.2);
  check_with(shows_only_b(f.pictures, 0.2, 1e-9) && f.pictures[0].serial == slot,
             "t=8.2: cut to B at 8 s, as the pass announced ", describe_pictures(f.pictures));
  f = pictures_at(player, 9.5);
  const auto& p = f.pictures;
  check_with(p.size() == 2 && p[0].media == "B" && near(p[0].position, 1.5, 1e-6) && p[1].media == "C" &&
                 near(p[1].position, 0.5, 1e-6) && near(p[1].opacity, 0.5, 1e-6),
             "t=9.5: C fades in over the last second of B (C at 0.5, 50 %) ", describe_pictures(p));
  JsonValue status = player.layer_status(9.5);
  selftest_check(status.get("fade").kind == 2 && status.get("fade").number == 0.5 &&
                     status_is(status.get("incoming"), "item", "c1"),
                 "status shows the fade");
  selftest_check(shows_only(pictures_at(player, 10.2).pictures, "C", 1.2, 1e-6), "t=10.2: C alone");
  selftest_check(status_is(player.layer_status(10.2), "next", "end"), "status: after C the show ends");
  f = pictures_at(player, 12.1);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(12.1), "state", "stopped"),
                 "t=12.1: P1 does not loop -- black, stopped");
}

void looping_p1() {
  ProgramPlayer player = fresh_player(make_test_program(true));
  play(player, target_p1(""), When::now, nullptr, 0);
  pictures_at(player, 5);
  pictures_at(player, 9.5);
  selftest_check(shows_only_a(pictures_at(player, 12.1).pictures, 0.1, 1e-9),
                 "a looping P1 starts again with A after C (A inherits the cut)");
}

void one_clip_loop_with_fade() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_playlist("P4", ""), When::now, nullptr, 0);
  bool before = shows_only_a(pictures_at(player, 3.99).pictures, 3.99, 1e-6);
  bool after = shows_only_a(pictures_at(player, 4.01).pictures, 0.01, 1e-9);
  selftest_check(before && after, "a one-clip looping playlist with a fade repeats with a cut, not a fade into itself");
}

void chain() {
  ProgramPlayer player = fresh_player(make_test_program(true));
  selftest_check(play(player, PlayTarget{"chain", "CH", ""}, When::now, nullptr, 0), "play chain CH");
  for (int i = 0; i < 24; ++i) pictures_at(player, i * 0.5);
  Frame f = pictures_at(player, 12.5);
  check_with(shows_only_b(f.pictures, 0.5, 1e-9) &&
                 status_is(player.layer_status(12.5).get("source"), "kind", "chain"),
             "in a chain P1 does not repeat on its own loop: P2 follows ", describe_pictures(f.pictures));
  selftest_check(shows_only_b(pictures_at(player, 20.3).pictures, 0.3, 1e-9), "P2's clip loops forever");
}

void after_forever_clip() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p2(), When::now, nullptr, 0);
  pictures_at(player, 0.5);
  bool ok = play(player, target_p1(""), When::after_clip, nullptr, 0.5);
  selftest_check(ok && status_is(player.layer_status(0.5).get("pending"), "when", "after_clip"),
                 "P1 after the clip is pending");
  selftest_check(shows_only_b(pictures_at(player, 1.9).pictures, 1.9, 1e-6), "t=1.9: still B");
  Frame f = pictures_at(player, 2.1);
  selftest_check(shows_only_a(f.pictures, 0.1, 1e-9) && !player.layer_status(2.1).has("pending"),
                 "t=2.1: after the pass of a forever-looping clip, P1 starts");
}

void after_playlist() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  pictures_at(player, 1);
  play(player, target_p2(), When::after_playlist, nullptr, 1.0);
  selftest_check(shows_only_a(pictures_at(player, 4.5).pictures, 0.5, 1e-9),
                 "after-playlist: A still plays its second loop");
  Frame f = pictures_at(player, 8.5);
  selftest_check(shows_only_b(f.pictures, 0.5, 1e-9) && status_is(player.layer_status(8.5), "playlist", "P1"),
                 "after-playlist: then b1 of P1");
  pictures_at(player, 9.5);
  selftest_check(shows_only(pictures_at(player, 11).pictures, "C", 2, 1e-6), "after-playlist: then C to its end");
  f = pictures_at(player, 12.5);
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
  check_with(p.size() == 2 && p[0].media == "A" && near(p[0].position, 1.25, 1e-6) && p[1].media == "B" &&
                 near(p[1].position, 0.25, 1e-6) && near(p[1].opacity, 0.5, 1e-6),
             "play now with a 0.5 s fade: A and B mix ", describe_pictures(p));
  selftest_check(shows_only_b(pictures_at(player, 1.6).pictures, 0.6, 1e-6), "after the fade only B");
  play(player, PlayTarget{"black", "", ""}, When::after_clip, nullptr, 1.6);
  bool before = shows_only_b(pictures_at(player, 2.9).pictures, 1.9, 1e-6);
  bool after = pictures_at(player, 3.05).pictures.empty();
  selftest_check(before && after, "black after the clip: B (started at 1 s) to its end, then black");
}

void from_nothing_and_black() {
  ProgramPlayer player = fresh_player(make_test_program());
  bool ok = play(player, target_p2(), When::after_playlist, nullptr, 3.0);
  selftest_check(ok && shows_only_b(pictures_at(player, 3.5).pictures, 0.5, 1e-6),
                 "with nothing playing, after-playlist starts at once");
  player.request_stop(4);
  const Transition two{true, 2, false};
  play(player, target_p1("c1"), When::now, &two, 10.0);
  Frame f = pictures_at(player, 11);
  const auto& p = f.pictures;
  check_with(p.size() == 1 && p[0].media == "C" && near(p[0].opacity, 0.5, 1e-6) && near(p[0].position, 1.0, 1e-6),
             "starting from black with a fade: C (chosen clip) fades up ", describe_pictures(p));
}

void transport() {
  ProgramPlayer player = fresh_player(make_test_program());
  play(player, target_p1(""), When::now, nullptr, 0);
  player.request_pause(1);
  Frame f = pictures_at(player, 5);
  selftest_check(shows_only_a(f.pictures, 1, 1e-6) && status_is(player.layer_status(5), "state", "paused"),
                 "paused at 1 s: still A at 1 s at t=5");
  player.request_resume(5);
  selftest_check(shows_only_a(pictures_at(player, 6).pictures, 2, 1e-6), "resumed: A at 2 s at t=6");
  bool ok = player.request_next(6, g_error, nullptr);
  selftest_check(ok && shows_only_b(pictures_at(player, 6.5).pictures, 0.5, 1e-9), "next: B from the start");
  ok = player.request_previous(6.5, g_error, nullptr);
  selftest_check(ok && shows_only_a(pictures_at(player, 6.6).pictures, 0.1, 1e-9), "previous: A from the start");
  ok = player.request_previous(6.6, g_error, nullptr);
  selftest_check(ok && shows_only_a(pictures_at(player, 6.7).pictures, 0.1, 1e-9),
                 "previous on the first clip starts it again");
  player.request_black(2, 7);
  f = pictures_at(player, 8);
  selftest_check(f.pictures.size() == 1 && near(f.master, 0.5, 1e-6), "black with a 2 s fade: half-way at 8 s");
  f = pictures_at(player, 9.1);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(9.1), "state", "stopped"),
                 "black: stopped after the fade");
  ok = player.request_next(10, g_error, nullptr);
  selftest_check(!ok && g_error == "Nothing is playing", "next with nothing playing says so");
}

}  // namespace

void test_playlists() {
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
}
