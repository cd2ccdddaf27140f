// When a layer reports that a playlist has ended by itself, and a play put at an exact moment.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

ProgramPlayer player_with(const Program& program) {
  ProgramPlayer player;
  player.set_program(program, -1);
  return player;
}

// The size is tested first, so an empty list is a plain false and the element is not touched.
bool one_end(const std::vector<EndedPlaylist>& ended, const char* playlist, double time) {
  return ended.size() == 1 && ended[0].playlist == playlist && near(ended[0].time, time, 1e-9);
}

}  // namespace

// Each block has its own player and starts at time 0. An end is noticed by drawing past it, so the
// blocks draw at a time after the expected end before they ask for the ended playlists.
void test_playlist_end() {
  std::string error;
  {
    ProgramPlayer player = player_with(make_test_program());
    player.request_switch(target_playlist("P3", ""), When::now, nullptr, 0, error, "G");
    pictures_at(player, 1);
    selftest_check(player.take_ended_playlists().empty(), "a playlist that still plays has not ended");
    // The end is found while drawing 2.5 s but must be reported as 2.0 s, where the clip really
    // ended; what follows could otherwise start late by the gap between two draws. Taking the list
    // also empties it.
    pictures_at(player, 2.5);
    std::vector<EndedPlaylist> ended = player.take_ended_playlists();
    selftest_check(one_end(ended, "P3", 2.0) && ended[0].group == "G",
                   "after its last clip the playlist has ended by itself, at 2.0 s, for its group");
    selftest_check(player.take_ended_playlists().empty(), "and it is told once");
  }
  {
    // The draw at 2.5 s lies past the 2.0 s where the clip would have ended, so an end wrongly
    // kept after the stop would show up here. The group moves from group_id to previous_group_id.
    ProgramPlayer player = player_with(make_test_program());
    player.request_switch(target_playlist("P3", ""), When::now, nullptr, 0, error, "G");
    pictures_at(player, 0.5);
    player.request_stop(1);
    pictures_at(player, 2.5);
    selftest_check(player.take_ended_playlists().empty() && player.group_id().empty() && player.previous_group_id() == "G",
                   "stopped by a command it has not ended by itself, and its group is cancelled on this layer");
  }
  {
    // The black runs from 1 to 1.5 s. One draw falls inside it and one after both its end and the
    // 2.0 s end of the clip, so neither may be reported.
    ProgramPlayer player = player_with(make_test_program());
    player.request_switch(target_playlist("P3", ""), When::now, nullptr, 0, error, "");
    pictures_at(player, 0.5);
    player.request_black(0.5, 1);
    pictures_at(player, 1.2);
    pictures_at(player, 3.0);
    selftest_check(player.take_ended_playlists().empty(), "a black by command is not the playlist's own end");
  }
  {
    // Next is accepted although no clip follows. Unlike a stop it counts as the playlist's own
    // end, dated to the command at 1.0 s and not to the draw at 1.1 s.
    ProgramPlayer player = player_with(make_test_program());
    player.request_switch(target_playlist("P3", ""), When::now, nullptr, 0, error, "");
    pictures_at(player, 1);
    selftest_check(player.request_next(1, error, nullptr), "Next on the last clip");
    pictures_at(player, 1.1);
    selftest_check(one_end(player.take_ended_playlists(), "P3", 1.0), "Next past the last clip ends the playlist");
  }
  {
    // The clip is looked up by id in every playlist and changed before the player gets the
    // program. Its fade runs from 1.5 to 2.0 s, inside the clip, so the end stays at 2.0 s and
    // 1.75 s is in the middle of the fade.
    Program program = make_test_program();
    for (Playlist& pl : program.playlists)
      for (Item& it : pl.items)
        if (it.id == "b3") {
          it.end = ItemEnd::fade_out;
          it.end_fade = 0.5;
        }
    ProgramPlayer player = player_with(program);
    player.request_switch(target_playlist("P3", ""), When::now, nullptr, 0, error, "");
    pictures_at(player, 1.75);
    selftest_check(player.take_ended_playlists().empty(), "while its last clip fades out it has not ended yet");
    pictures_at(player, 2.1);
    std::vector<EndedPlaylist> ended = player.take_ended_playlists();
    selftest_check(ended.size() == 1 && near(ended[0].time, 2.0, 1e-9),
                   "a last clip that fades out ends the playlist at the end of the fade");
  }
  {
    // P4 is drawn twice, 8 s apart, and the list is read once after both, so an end noticed at
    // either draw would be caught.
    ProgramPlayer player = player_with(make_test_program());
    player.request_switch(target_playlist("P4", ""), When::now, nullptr, 0, error, "");
    pictures_at(player, 5);
    pictures_at(player, 13);
    selftest_check(player.take_ended_playlists().empty(), "a looping playlist never ends by itself");
  }
  {
    // The play is queued for 2 s and the first draw comes at 2.5 s. The clip must be 0.5 s in, so
    // it counts from the moment asked for and not from the draw that starts it.
    ProgramPlayer player = player_with(make_test_program());
    selftest_check(player.queue_play(target_p2(), nullptr, 2, "G2", error), "a playlist put to start at an exact moment");
    Frame f = pictures_at(player, 2.5);
    check_with(shows_only_b(f.pictures, 0.5, 1e-6) && player.group_id() == "G2", "it plays from that moment, for its group ",
               describe_pictures(f.pictures));
  }
}
