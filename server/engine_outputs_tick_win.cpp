// The tick's output steps: compose the layers, render every output (holding its picture while
// frozen), present them, and measure how long the first output's frames take to reach its screen.
#include <dxgi.h>

#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/output_pacing.h"
#include "base/clock.h"

namespace {

// Outputs that share frames over the network keep running while the screens are hidden.
bool shares_frames(const OutputEntry& e) { return e.ndi != nullptr; }

double counter_seconds(LONGLONG ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return frequency > 0 ? static_cast<double>(ticks) / frequency : 0.0;
}

// The first output's swap chain, when it is shown and presents through one.
IDXGISwapChain1* first_swap_chain(const std::vector<OutputEntry>& outputs_, bool hidden) {
  if (hidden || outputs_.empty() || !outputs_.front().output) return nullptr;
  return outputs_.front().output->swap_chain.get();
}

}  // namespace

bool EngineOutputs::compose(const std::vector<LayerDrawEntry>& order) {
  // An idle engine would otherwise clear the same empty picture every frame, which keeps the
  // GPU's command thread (and a core, under Wine) awake for nothing.
  if (order.empty() && composition_clear_) return false;
  composition_clear_ = order.empty();
  gpu_.unbind_textures();
  gpu_.begin_target(composition_.rtv.get(), composition_.width, composition_.height, 1.0f);
  for (const LayerDrawEntry& entry : order) {
    const RenderTarget& source = entry.layer->slots[entry.second ? 1 : 0].target;
    if (source.srv) draw_fitted(gpu_, source, composition_.width, composition_.height, 1.0f);
  }
  gpu_.unbind_textures();
  return true;
}

void EngineOutputs::render_outputs(double t, const std::vector<LayerDrawEntry>& order) {
  for (OutputEntry& e : outputs_) {
    if (!e.output) continue;
    Output& out = *e.output;
    OutputTurnFacts facts;
    facts.network = shares_frames(e);
    facts.hidden = hidden_;
    facts.due = !facts.network || network_frame_due(e.ndi_next_send, now_seconds(), out.hz, out.sync_interval,
                                                    clock_.composition_rate(), clock_.effective_rate());
    facts.freeze_requested = freeze_requested_;
    facts.freezes = e.freezes;
    facts.recorded = recorder_.running() && e.id == recorder_.output();
    const OutputTurn turn = output_turn(facts);
    if (turn.hold) render_held(e, order);
    if (!turn.render) continue;

    const uint32_t width = static_cast<uint32_t>(out.width);
    const uint32_t height = static_cast<uint32_t>(out.height);
    // An NDI output with an alpha plane starts transparent, so the plane carries the layers' coverage.
    gpu_.begin_target(out.target_view.get(), width, height, e.ndi && e.ndi->uyvy() ? 0.0f : 1.0f);
    if (frozen_ && e.freezes && e.held && e.held->srv) {
      draw_fitted(gpu_, *e.held, width, height, 1.0f);
    } else {
      render_output(e, order, width, height, false);
    }
    gpu_.unbind_textures();
    if (!turn.send) continue;
    if (e.ndi) e.ndi->send(gpu_, out.offscreen_texture.get(), t);
    if (e.spout) send_to_spout(e, out);
  }
}

void EngineOutputs::send_to_spout(OutputEntry& e, Output& out) {
  e.spout->send(out.offscreen_texture.get(), now_seconds());
  // A sender that receivers cannot find fails the output; the client hears of each cause once.
  e.error = e.spout->error();
  std::string message;
  if (e.spout->take_new_error(message)) send_error_("output " + e.id + ": " + message);
}

void EngineOutputs::render_held(OutputEntry& e, const std::vector<LayerDrawEntry>& order) {
  const Output& out = *e.output;
  if (!e.held || e.held->width != out.width || e.held->height != out.height) {
    e.held = std::make_unique<RenderTarget>();  // the old picture goes before the new one is made
    make_target(gpu_, out.width, out.height, *e.held);
  }
  if (!e.held->rtv) return;
  const uint32_t width = static_cast<uint32_t>(out.width);
  const uint32_t height = static_cast<uint32_t>(out.height);
  gpu_.begin_target(e.held->rtv.get(), width, height, 1.0f);
  render_output(e, order, width, height, false);
  gpu_.unbind_textures();
}

bool EngineOutputs::hold_frozen_frame() {
  if (!freeze_requested_) return false;
  frozen_ = true;
  freeze_requested_ = false;
  return true;
}

bool EngineOutputs::present_outputs() {
  bool handled = false;
  for (OutputEntry& e : outputs_) {
    if (!e.output) continue;
    if (hidden_ && !shares_frames(e)) continue;
    handled = true;
    // Offscreen targets that do not pace the engine are never waited for.
    if (!e.output->offscreen || e.output->sync_interval != 0) gpu_.present(*e.output);
  }
  return handled;
}

void EngineOutputs::measure_present_latency() {
  IDXGISwapChain1* chain = first_swap_chain(outputs_, hidden_);
  if (!chain) return;
  if (chain != tracked_swap_chain_) {
    tracked_swap_chain_ = chain;
    present_marks_.clear();
    present_latency_ = 0.0;
  }
  UINT count = 0;
  if (SUCCEEDED(chain->GetLastPresentCount(&count))) {
    present_marks_.emplace_back(count, now_seconds());
    if (present_marks_.size() > 32) present_marks_.pop_front();
  }
  // Not every system keeps frame statistics (Wine does not): then there is simply no measurement.
  DXGI_FRAME_STATISTICS statistics{};
  if (FAILED(chain->GetFrameStatistics(&statistics)) || statistics.PresentCount == 0 ||
      statistics.PresentCount == last_statistics_count_)
    return;
  last_statistics_count_ = statistics.PresentCount;
  for (const auto& [mark_count, mark_time] : present_marks_) {
    if (mark_count != statistics.PresentCount) continue;
    const double latency = counter_seconds(statistics.SyncQPCTime.QuadPart) - mark_time;
    if (latency > 0.0 && latency < 0.25) {
      present_latency_ = present_latency_ == 0.0 ? latency : 0.9 * present_latency_ + 0.1 * latency;
      present_latency_time_ = now_seconds();
    }
    break;
  }
}

void EngineOutputs::record_cadence(double t) {
  if (!cadence_.takes_presents()) return;
  IDXGISwapChain1* chain = first_swap_chain(outputs_, hidden_);
  if (!chain) return;
  UINT count = 0;
  if (SUCCEEDED(chain->GetLastPresentCount(&count)))
    cadence_.add_present({static_cast<double>(count), now_seconds(), clock_.sound_clock(), t, clock_.av_offset()});
  DXGI_FRAME_STATISTICS statistics{};
  if (SUCCEEDED(chain->GetFrameStatistics(&statistics)) && statistics.PresentCount != 0)
    cadence_.add_shown(
        {static_cast<double>(statistics.PresentCount), counter_seconds(statistics.SyncQPCTime.QuadPart)});
}

FirstOutput EngineOutputs::first_output() {
  FirstOutput first;
  first.output = outputs_.empty() ? nullptr : outputs_.front().output.get();
  first.hidden = hidden_;
  first.present_latency = present_latency_;
  first.present_latency_time = present_latency_time_;
  first.recording = recorder_.running();
  first.recording_holds = recorder_.holds_clock(first.recording_time);
  return first;
}
