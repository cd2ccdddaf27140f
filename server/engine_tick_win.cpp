// The tick: everything between two presented frames. Players step to the frame's time, playlists
// that ended start what follows them, the sound plan goes to the mixer, every layer draws its
// pictures, the layers are composed, and the frame is presented.
#include <algorithm>

#include "server/engine.h"
#include "server/sound_routes.h"

void Engine::tick(double t) {
  // 1. Timing shared with the mixer, the sound card and the NDI-audio feeder.
  clock.start_tick(t);
  mixer.audio_clock_offset.exchange(sound_card.clock() - now_seconds());
  mixer.picture_ahead.exchange(t - sound_card.clock());

  // 2. Every layer's playback steps to t.
  layers.step_players(t);

  // 4. What follows the playlists that ended by themselves.
  layers.start_after_ended_playlists(t);

  // 5. Sound.
  update_audio_plan(t);
  for (const std::string& message : mixer.take_errors()) send_error(message);
  const std::string card_message = sound_card.message();
  if (!card_message.empty()) send_error(card_message);

  // 6. Layer frames.
  layers.prepare_frames(t, clock.tick_period(), cadence);
  if (layers.take_failed_media()) status_now = true;

  // 7. Composition.
  const std::vector<LayerDrawEntry> order = layers.layers_in_order();
  gpu.unbind_textures();
  gpu.begin_target(composition.rtv, composition.width, composition.height, 1.0f);
  for (const LayerDrawEntry& entry : order) {
    const RenderTarget& source = entry.second ? entry.layer->second_target : entry.layer->target;
    if (source.srv) draw_fitted(gpu, source, composition.width, composition.height, 1.0f);
  }
  gpu.unbind_textures();

  // 8. Outputs.
  render_outputs(t, order);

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

void Engine::update_audio_plan(double now) {
  // NDI outputs carry no sound ring in this engine yet: every output is a local one.
  std::vector<SoundOutput> sound_outs;
  sound_outs.reserve(outputs.size());
  for (const OutputEntry& entry : outputs) sound_outs.push_back(SoundOutput{entry.id, false, false, entry.whole_show});
  layers.update_audio_plan(now, sound_outs);
}
