// The tick: everything between two presented frames. Players step to the frame's time, playlists
// that ended start what follows them, the sound plan goes to the mixer, every layer draws its
// pictures, the layers are composed, and the frame is presented.
#include <algorithm>

#include "server/engine.h"
#include "show/program_lookups.h"

void Engine::tick(double t) {
  // 1. Timing shared with the mixer, the sound card and the NDI-audio feeder.
  late_at_tick_start = stats.late;
  clock.start_tick(t);
  mixer.audio_clock_offset.exchange(sound_card.clock() - now_seconds());
  mixer.picture_ahead.exchange(t - sound_card.clock());

  // 2. Every layer's playback steps to t.
  for (auto& [number, l] : layers) {
    l->player.step_frame(t, l->pictures, l->opacity, l->preloads);
    for (const std::string& message : l->player.take_messages()) send_error(message);
  }

  // 4. What follows the playlists that ended by themselves.
  start_after_ended_playlists(t);

  // 5. Sound.
  update_audio_plan(t);
  for (const std::string& message : mixer.take_errors()) send_error(message);
  const std::string card_message = sound_card.message();
  if (!card_message.empty()) send_error(card_message);

  // 6. Layer frames.
  frame_has_pictures = false;
  frame_complete = true;
  std::vector<int64_t> keys;
  for (auto& [number, l] : layers) prepare_layer_frames(*l, t, keys);
  deck_cache.keep_only(keys);

  // 7. Composition.
  gpu.unbind_textures();
  gpu.begin_target(composition.rtv, composition.width, composition.height, 1.0f);
  for (const LayerDrawEntry& entry : layers_in_order()) {
    const RenderTarget& source = entry.second ? entry.layer->second_target : entry.layer->target;
    if (source.srv) draw_fitted(gpu, source, composition.width, composition.height, 1.0f);
  }
  gpu.unbind_textures();

  // 8. Outputs.
  render_outputs(t);

  // 10. Freeze: the outputs rendered above hold this frame from now on.
  if (freeze_requested) {
    status_now = true;
    frozen = true;
    freeze_requested = false;
  }

  // 13. Present. Until an output is presented, the pacer's turn ends the frame.
  if (!present_outputs()) clock.present_pacer(gpu);

  // 14, 15. Present latency and cadence rows of the first output.
  measure_present_latency();
  record_cadence(t);

  // 16. Frame period.
  clock.end_tick();
}

void Engine::start_after_ended_playlists(double t) {
  std::vector<EndedPlaylist> ended;
  for (auto& [number, l] : layers)
    for (EndedPlaylist& e : l->player.take_ended_playlists()) ended.push_back(std::move(e));
  std::vector<std::string> groups_handled;
  for (const EndedPlaylist& record : ended) {
    const Playlist* p = find_playlist(program, record.playlist);
    const bool has_next = p && !p->loop && !p->next.empty();
    std::string line = "playlist " + record.playlist + " ended by itself";
    if (!record.group.empty()) line += " (group " + record.group + ")";
    if (has_next) line += ": next playlist " + p->next;
    log_line(line);
    const double s = std::max(t - 1.0, record.time);

    if (has_next) {
      if (const Playlist* n = find_playlist(program, p->next)) {
        const std::string next_id = n->id;
        const Transition transition = n->transition;
        Layer& target_layer = layer(n->layer);
        PlayTarget current;
        const bool already = target_layer.player.has_queued_play() ||
                             (target_layer.plays() && target_layer.player.current_target(current) &&
                              current.id == next_id);
        if (!already) {
          std::string error;
          if (!target_layer.player.queue_play(PlayTarget{"playlist", next_id, ""}, &transition, s, "", error))
            send_error("Next playlist: " + error);
        }
      }
    }

    const std::string& g = record.group;
    if (g.empty() || std::find(groups_handled.begin(), groups_handled.end(), g) != groups_handled.end())
      continue;
    const Group* group = find_group(program, g);
    if (!group) continue;
    bool still_playing = false;
    for (const std::string& id : group->playlists) {
      const Playlist* member = find_playlist(program, id);
      if (!member) continue;
      auto found = layers.find(member->layer);
      if (found == layers.end()) continue;
      const ProgramPlayer& player = found->second->player;
      const bool busy = player.incoming.has_value() ||
                        (player.current.has_value() && player.handled_end_serial != player.current->serial) ||
                        player.has_queued_play();
      if (player.previous_group == g || (busy && player.group == g)) {
        still_playing = true;
        break;
      }
    }
    if (still_playing) continue;
    groups_handled.push_back(g);
    const Group* start = group->loop ? group : (group->next.empty() ? nullptr : find_group(program, group->next));
    if (!start) continue;
    const std::string start_id = start->id;
    const Transition transition = start->transition;
    const std::vector<std::string> members = start->playlists;
    for (const std::string& id : members) {
      const Playlist* member = find_playlist(program, id);
      if (!member) continue;
      std::string error;
      if (!layer(member->layer).player.queue_play(PlayTarget{"playlist", id, ""}, &transition, s, start_id, error))
        send_error("Next group: " + error);
    }
  }
}
