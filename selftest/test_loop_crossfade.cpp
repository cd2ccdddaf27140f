// A forever-looping item's loop crossfade switched on and off while it plays.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

// Changes the program under a running player. The edits are made through b2 in the local program
// and handed over with set_program, together with the current time, so that the player can keep
// its place.
void test_loop_crossfade() {
  Program program = make_test_program();
  ProgramPlayer player;
  player.set_program(program, -1);
  std::string error;
  player.request_switch(target_p2(), When::now, nullptr, 0, error, "");
  Item& b2 = item_of(program, "P2", "b2");

  selftest_check(shows_only_b(pictures_at(player, 2.5).pictures, 0.5, 1e-6),
                 "a forever-looping clip plays loop 2 without a crossfade");

  // With a crossfade from the start, loop 2 would have begun at 1.5 s and be at 1.0 s now. The
  // picture must not jump, so the running loop keeps its start at 2.0 s and stays at 0.5 s.
  b2.loop_xfade = 0.5;
  player.set_program(program, 2.5);
  Frame f = pictures_at(player, 2.5);
  check_with(shows_only_b(f.pictures, 0.5, 1e-6) && status_int(player.layer_status(2.5), "loop") == 2,
             "the loop crossfade switched on while it plays: the same picture, still loop 2 ",
             describe_pictures(f.pictures));

  // Loop 2 ends at 4.0 s, so loop 3 starts at 3.5 s and is 0.25 s in.
  f = pictures_at(player, 3.75);
  const auto& p = f.pictures;
  check_with(p.size() == 2 && near(p[0].position, 1.75, 1e-6) && near(p[1].position, 0.25, 1e-6),
             "and the end of loop 2 already fades into loop 3 ", describe_pictures(p));

  // At 4.2 s loop 3 plays alone. Without a crossfade it runs its full 2 s from 3.5 to 5.5 s, which
  // makes 5.7 and 5.8 s part of loop 4.
  b2.loop_xfade = 0;
  player.set_program(program, 4.2);
  bool one = pictures_at(player, 5.7).pictures.size() == 1;
  f = pictures_at(player, 5.8);
  JsonValue status = player.layer_status(5.8);
  check_with(one && f.pictures.size() == 1 && status_is(status, "state", "playing") && status_int(status, "loop") == 4,
             "switched off again: it keeps looping (loop 4 at 5.8 s), with a cut, and does not stop ",
             describe_pictures(f.pictures));
}
