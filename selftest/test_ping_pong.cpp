// Ping-pong looping: passes alternately forwards and backwards, and no loop crossfade.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {
// Both settings are made before the player gets the program, so they hold from the first loop on.
ProgramPlayer ping_pong(double loop_xfade) {
  Program program = make_test_program();
  Item& b2 = item_of(program, "P2", "b2");
  b2.pingpong = true;
  b2.loop_xfade = loop_xfade;
  ProgramPlayer player;
  player.set_program(program, -1);
  std::string error;
  player.request_switch(target_p2(), When::now, nullptr, 0, error, "");
  return player;
}
}  // namespace

void test_ping_pong() {
  {
    // Loops last 2 s each. In an even one the position is 2 less the time since it began: 2.5 s is
    // 0.5 s into loop 2, giving 1.5.
    ProgramPlayer player = ping_pong(0);
    bool ok = shows_only_b(pictures_at(player, 0.5).pictures, 0.5, 1e-5) &&
              shows_only_b(pictures_at(player, 2.5).pictures, 1.5, 1e-5) &&
              shows_only_b(pictures_at(player, 4.5).pictures, 0.5, 1e-5);
    selftest_check(ok, "ping-pong: forwards (0.5 s: 0.5), backwards in its second loop (2.5 s: 1.5), forwards in its "
                       "third (4.5 s: 0.5)");
  }
  {
    // The crossfade must affect neither the pictures nor the timing. Shortened loops would start
    // loop 2 at 1.5 s; here it starts at 2.0 s, so 2.25 s gives 2 - 0.25 = 1.75. That equals the
    // position at 1.75 s, and the loop number tells the two apart. At 3.75 s loop 3 would be
    // fading in if loops overlapped.
    ProgramPlayer player = ping_pong(0.5);
    Frame f = pictures_at(player, 1.75);
    check_with(shows_only_b(f.pictures, 1.75, 1e-5) && !f.pictures[0].reverse,
               "ping-pong with a loop crossfade set: no crossfade, one picture at 1.75 s ", describe_pictures(f.pictures));
    f = pictures_at(player, 2.25);
    check_with(shows_only_b(f.pictures, 1.75, 1e-5) && status_int(player.layer_status(2.25), "loop") == 2,
               "loop 2 runs backwards (2.25 s: 1.75) ", describe_pictures(f.pictures));
    selftest_check(shows_only_b(pictures_at(player, 3.75).pictures, 0.25, 1e-5), "towards its start (3.75 s: 0.25)");
  }
}
