// The tick: everything between two presented frames. Players step to the frame's time, playlists
// that ended start what follows them, the sound plan goes to the mixer, every layer draws its
// pictures, the layers are composed, and the frame is presented.
#include <algorithm>

#include "server/engine.h"

#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "base/clock.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/sound_routes.h"
#include "server/tick_breakdown.h"

void Engine::tick(double t) {
  TickBreakdown* const timed = breakdown.get();
  TickScope playback(timed, TickPhase::playback);
  // 1. Timing shared with the mixer, the sound card and the NDI-audio feeder.
  clock->start_tick(t);
  mixer->audio_clock_offset.exchange(sound_card->clock() - now_seconds());
  mixer->picture_ahead.exchange(t - sound_card->clock());

  // 2-4. Every layer's playback steps to t, the layers are coordinated, and what follows the
  // playlists that ended by themselves starts.
  std::vector<std::string> output_ids;
  for (const SoundOutput& output : outputs->sound_outputs()) output_ids.push_back(output.id);
  layers->step_show(t, std::move(output_ids));
  if (layers->take_status_now()) status_now = true;

  // 5. Sound.
  update_audio_plan(t);
  layers->send_sound_failures();
  const std::string card_message = sound_card->message();
  if (!card_message.empty()) send_error(card_message);

  playback.stop();

  // 6. Layer frames.
  {
    TickScope frames(timed, TickPhase::frames);
    layers->prepare_frames(t, clock->tick_period(), outputs->cadence());
  }
  if (layers->take_failed_media()) status_now = true;

  // 7. Composition.
  const std::vector<LayerDrawEntry> order = layers->layers_in_order();
  bool composed;
  {
    TickScope composition(timed, TickPhase::composition);
    composed = outputs->compose(order);
  }

  // 8. Outputs.
  {
    TickScope rendering(timed, TickPhase::outputs);
    outputs->render_outputs(t, order);
  }

  TickScope read_backs(timed, TickPhase::read_backs);
  // 9. Engine preview.
  outputs->capture_preview(t);

  // 10. Freeze: the outputs rendered above hold this frame from now on.
  if (outputs->hold_frozen_frame()) status_now = true;

  // 11, 12. Views and the recording's frame.
  outputs->capture_views(t, order);
  RecordFrameReport frame;
  frame.has_pictures = layers->frame_has_pictures();
  frame.complete = layers->frame_complete();
  frame.late = layers->frame_late();
  // The frame's own time: a recording that starts here has this picture as its first frame.
  frame.now = t;
  frame.earliest_start = layers->earliest_shown_start();
  outputs->record_frame(frame);
  read_backs.stop();

  // 13. Present. Until an output is presented, the pacer's turn ends the frame: it waits for the
  // frame's drawing, so a frame that drew nothing (an idle engine) has nothing to wait for.
  TickScope presenting(timed, TickPhase::present);
  if (!outputs->present_outputs() && composed) clock->present_pacer(*gpu);

  // 14, 15. Present latency and cadence rows of the first output.
  outputs->measure_present_latency();
  outputs->record_cadence(t);

  // 16. Frame period.
  clock->end_tick();
}

void Engine::update_audio_plan(double now) { layers->update_audio_plan(now, outputs->sound_outputs()); }

double Engine::clock_now() { return clock->clock_now(outputs->first_output()); }
