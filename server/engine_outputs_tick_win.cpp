// The tick's output steps: render every output (holding its picture while frozen), present them,
// and measure how long the first output's frames take to reach its screen.
#include <dxgi.h>

#include "server/engine.h"
#include "server/output_pacing.h"
#include "base/clock.h"

namespace {

// Outputs that share frames over the network keep running while the screens are hidden.
bool shares_frames(const OutputEntry& e) { return e.kind == "ndi"; }

double counter_seconds(LONGLONG ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return frequency > 0 ? static_cast<double>(ticks) / frequency : 0.0;
}

// The first output's swap chain, when it is shown and presents through one.
IDXGISwapChain1* first_swap_chain(const std::vector<OutputEntry>& outputs, bool hidden) {
  if (hidden || outputs.empty() || !outputs.front().output) return nullptr;
  return outputs.front().output->swap_chain;
}

}  // namespace

void Engine::render_outputs(double t, const std::vector<LayerDrawEntry>& order) {
  for (OutputEntry& e : outputs) {
    if (!e.output) continue;
    if (outputs_hidden && !shares_frames(e)) continue;
    Output& out = *e.output;
    if (shares_frames(e) &&
        !network_frame_due(e.ndi_next_send, now_seconds(), out.hz, out.sync_interval, clock.composition_rate(),
                           clock.effective_rate()))
      continue;
    const uint32_t width = static_cast<uint32_t>(out.width);
    const uint32_t height = static_cast<uint32_t>(out.height);

    if (freeze_requested && e.freezes) {
      if (!e.held || e.held->width != out.width || e.held->height != out.height) {
        if (e.held) e.held->release();
        else e.held = std::make_unique<RenderTarget>();
        make_target(gpu, out.width, out.height, *e.held);
      }
      if (e.held->rtv) {
        gpu.begin_target(e.held->rtv, width, height, 1.0f);
        render_output(e, order, width, height, false);
        gpu.unbind_textures();
      }
    }

    gpu.begin_target(out.target_view, width, height, 1.0f);
    if (frozen && e.freezes && e.held && e.held->srv) {
      draw_fitted(gpu, *e.held, width, height, 1.0f);
    } else {
      render_output(e, order, width, height, false);
    }
    gpu.unbind_textures();
  }
}

bool Engine::present_outputs() {
  bool handled = false;
  for (OutputEntry& e : outputs) {
    if (!e.output) continue;
    if (outputs_hidden && !shares_frames(e)) continue;
    handled = true;
    // Offscreen targets that do not pace the engine are never waited for.
    if (!e.output->offscreen || e.output->sync_interval != 0) gpu.present(*e.output);
  }
  return handled;
}

void Engine::measure_present_latency() {
  IDXGISwapChain1* chain = first_swap_chain(outputs, outputs_hidden);
  if (!chain) return;
  if (chain != tracked_swap_chain) {
    tracked_swap_chain = chain;
    present_marks.clear();
    present_latency = 0.0;
  }
  UINT count = 0;
  if (SUCCEEDED(chain->GetLastPresentCount(&count))) {
    present_marks.emplace_back(count, now_seconds());
    if (present_marks.size() > 32) present_marks.pop_front();
  }
  // Not every system keeps frame statistics (Wine does not): then there is simply no measurement.
  DXGI_FRAME_STATISTICS statistics{};
  if (FAILED(chain->GetFrameStatistics(&statistics)) || statistics.PresentCount == 0 ||
      statistics.PresentCount == last_statistics_count)
    return;
  last_statistics_count = statistics.PresentCount;
  for (const auto& [mark_count, mark_time] : present_marks) {
    if (mark_count != statistics.PresentCount) continue;
    const double latency = counter_seconds(statistics.SyncQPCTime.QuadPart) - mark_time;
    if (latency > 0.0 && latency < 0.25) {
      present_latency = present_latency == 0.0 ? latency : 0.9 * present_latency + 0.1 * latency;
      present_latency_time = now_seconds();
    }
    break;
  }
}

void Engine::record_cadence(double t) {
  if (!cadence.takes_presents()) return;
  IDXGISwapChain1* chain = first_swap_chain(outputs, outputs_hidden);
  if (!chain) return;
  UINT count = 0;
  if (SUCCEEDED(chain->GetLastPresentCount(&count)))
    cadence.add_present({static_cast<double>(count), now_seconds(), sound_card.clock(), t, clock.av_offset()});
  DXGI_FRAME_STATISTICS statistics{};
  if (SUCCEEDED(chain->GetFrameStatistics(&statistics)) && statistics.PresentCount != 0)
    cadence.add_shown(
        {static_cast<double>(statistics.PresentCount), counter_seconds(statistics.SyncQPCTime.QuadPart)});
}

FirstOutput Engine::first_output() {
  FirstOutput first;
  first.output = outputs.empty() ? nullptr : outputs.front().output.get();
  first.hidden = outputs_hidden;
  first.present_latency = present_latency;
  first.present_latency_time = present_latency_time;
  return first;
}
