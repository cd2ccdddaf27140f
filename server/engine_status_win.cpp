// The status event: the client's whole view of the engine, sent by the run loop after commands and
// on a steady cadence.
#include <windows.h>
#include <dxgi1_4.h>

#include "server/engine.h"
#include "server/status_figures.h"
#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "server/deck_cache_win.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "video/gpu_win.h"

namespace {

JsonValue num(double v) { return JsonValue::make_number(v); }
JsonValue str(std::string s) { return JsonValue::make_string(std::move(s)); }

JsonValue string_array(const std::vector<std::string>& list) {
  JsonValue out = JsonValue::make_array();
  for (const std::string& s : list) out.push(str(s));
  return out;
}

}  // namespace

// Walks from the Direct3D device to its adapter and stores total and used memory in members that
// send_status reads. Each failing step returns early and leaves the earlier figures standing;
// without IDXGIAdapter3 the total is still refreshed but the usage is not.
void Engine::read_video_memory() {
  const double now = now_seconds();
  // A negative time means no reading has been made yet. After a reading at 10.0 s, a call at 10.4
  // s returns here and one at 11.2 s reads again.
  if (vram_read_time >= 0.0 && now - vram_read_time <= 1.0) return;
  vram_read_time = now;  // a failing reading is not tried again before a second has passed
  if (!gpu->device) return;
  ComPtr<IDXGIDevice> device;
  if (FAILED(gpu->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(device.put())))) return;
  ComPtr<IDXGIAdapter> adapter;
  if (FAILED(device->GetAdapter(adapter.put()))) return;
  DXGI_ADAPTER_DESC desc{};
  // Bytes to binary megabytes: 8589934592 / 1048576 = 8192.
  if (SUCCEEDED(adapter->GetDesc(&desc))) vram_total_mb = static_cast<double>(desc.DedicatedVideoMemory) / 1048576.0;
  ComPtr<IDXGIAdapter3> adapter3;
  if (FAILED(adapter->QueryInterface(__uuidof(IDXGIAdapter3), reinterpret_cast<void**>(adapter3.put())))) return;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  // Node 0 is the first GPU of the adapter, and the local group is the memory fastest for it.
  // CurrentUsage counts this process only, not the whole card.
  if (SUCCEEDED(adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)))
    vram_used_mb = static_cast<double>(info.CurrentUsage) / 1048576.0;
}

// Starts from the player's own status and adds what the player does not know: the layer's number,
// its picture targets and its sound routes. Targets and ended outputs are read from the first slot
// alone.
JsonValue Engine::layer_status_entry(Layer& l, double t) {
  JsonValue entry = l.player.layer_status(t);
  entry.set("layer", num(l.number));
  // Outputs the layer's item is ending on are listed beside those its targets still address.
  std::set<std::string> addressed;
  const LayerSlot& first = l.slots[0];
  // Resolving targets to output ids is needed only when an output has ended; otherwise the set
  // stays empty and the lookup is spared.
  if (!first.ended_outputs.empty()) addressed = outputs->outputs_of_targets(first.targets);
  const StatusRouting routing = status_routing(first.targets, first.ended_outputs, addressed);
  // The key is left out when the list is empty, so a reader must take a missing "off" as none.
  if (!routing.off.empty()) entry.set("off", string_array(routing.off));
  entry.set("targets", string_array(routing.targets));
  entry.set("sound_to", string_array(layers->routes_in_use(l.number)));
  entry.set("sound_by_hand", JsonValue::make_bool(layers->routed_by_hand(l.number)));
  return entry;
}

// The running flag is atomic and is read once, so that "running", "latency_ms" and "clock" agree
// within one event even if the card stops meanwhile.
JsonValue Engine::audio_status() {
  const bool running = sound_card->running.load();
  JsonValue audio = JsonValue::make_object();
  audio.set("enabled", JsonValue::make_bool(audio_enabled));
  audio.set("running", JsonValue::make_bool(running));
  audio.set("device", str(sound_card->device_label()));
  audio.set("rate", num(sound_card->rate()));
  audio.set("channels", num(sound_card->channels()));
  // The distance between the card's two clocks, in milliseconds: 12.050 s against 12.030 s gives
  // 20. It is reported as 0 while the card is not running.
  audio.set("latency_ms", num(running ? 1000.0 * (sound_card->stream_clock() - sound_card->clock()) : 0.0));
  audio.set("underruns", num(static_cast<double>(sound_card->underruns.load())));
  audio.set("starved", num(static_cast<double>(mixer->starved.load())));
  audio.set("clock", str(running ? "audio" : "system"));
  const double picture = clock_now();
  // Positive when the picture's time is ahead of the sound's: 5.040 s against 5.000 s gives 40.
  // Unlike the latency, it is worked out even while the card is stopped.
  audio.set("picture_ahead_ms", num(1000.0 * (picture - sound_card->clock())));
  JsonValue live = JsonValue::make_object();
  for (const LiveStatus& s : mixer->live_statuses()) live.set(s.name, str(s.text));
  audio.set("live", std::move(live));
  JsonValue delays = JsonValue::make_object();
  for (const LiveDelay& d : mixer->live_delays()) delays.set(d.name, num(d.seconds * 1000.0));
  audio.set("live_delay_ms", std::move(delays));
  audio.set("ndi_lead_ms", num(mixer->ndi_lead.load() * 1000.0));
  return audio;
}

// The front layer's status forms the top level of the event, and the engine-wide fields are added
// to it. One time t serves all the layer figures, so their positions belong to the same moment;
// audio_status reads the clock again for itself.
void Engine::send_status() {
  if (auth.connection() == 0) return;  // nobody to tell
  const double t = clock_now();
  Layer& front = layers->front_layer();
  JsonValue event = front.player.layer_status(t);
  event.set("event", str("status"));
  event.set("instance", str(instance_id));
  event.set("time", num(t));
  event.set("layer", num(front.number));
  event.set("resume", layers->show().layer_one_resume_point(t));
  event.set("resumes", layers->show().layer_points_json(t));
  event.set("armed", num(static_cast<double>(layers->show().armed_count())));

  JsonValue playing = JsonValue::make_array();
  // The front layer is described at the top level even when idle, but appears in this list only
  // while it plays. With nothing playing the list is sent empty.
  for (Layer* l : layers->all())
    if (l->plays()) playing.push(layer_status_entry(*l, t));
  event.set("layers", std::move(playing));
  event.set("audio_layer", num(layers->audio_layer()));
  event.set("audio_from", num(layers->audio_from_layer()));
  event.set("pace_hz", num(clock->composition_rate()));
  event.set("outputs", outputs->outputs_json());
  event.set("outputs_rev", num(static_cast<double>(outputs->revision())));
  event.set("outputs_hidden", JsonValue::make_bool(outputs->hidden()));
  // Includes a freeze that is asked for but not yet held, so the client sees its command take
  // effect before the next frame is rendered.
  event.set("frozen", JsonValue::make_bool(outputs->frozen_or_asked()));

  // Has to come before the two vram figures are set below, or they would carry the previous
  // reading.
  read_video_memory();
  JsonValue figures = JsonValue::make_object();
  figures.set("refreshes", num(clock->refreshes()));
  figures.set("late", num(layers->stats().late));
  figures.set("held", num(layers->held()));
  figures.set("shown", num(layers->stats().shown));
  figures.set("failed", num(layers->stats().failed));
  figures.set("decks", num(static_cast<double>(deck_cache->deck_count())));
  // Covers the decodes since the previous status only, because the run loop clears the timings
  // after each send_status.
  figures.set("decode_p99_ms", num(decode_p99_ms(layers->stats().decode_ms)));
  figures.set("vram_used_mb", num(vram_used_mb));
  figures.set("vram_total_mb", num(vram_total_mb));
  event.set("stats", std::move(figures));

  JsonValue size = JsonValue::make_object();
  size.set("width", num(outputs->composition_width()));
  size.set("height", num(outputs->composition_height()));
  event.set("composition", std::move(size));
  event.set("audio", audio_status());
  send_event(event);
}
