// A layer's frame: decks for the pictures its player wants, the frames they need decoded ahead, the
// pictures drawn with their effects into the layer's targets, then its routing, gains and drawing
// orders. A layer whose wanted frame is not ready keeps last frame's picture.
#include <algorithm>
#include <cmath>

#include "server/draw_order.h"
#include "server/engine.h"
#include "server/layer_frames.h"
#include "server/layer_targets.h"
#include "server/output_targets.h"
#include "show/program_lookups.h"

namespace {

constexpr int32_t kDecodeAhead = 6;
constexpr double kPreloadDecodeWithin = 1.0;  // seconds before it is needed a preload starts decoding

bool endless(const Deck& deck) { return deck.live() || deck.still; }

// Frames per second of a deck; a deck that reports no rate counts as unknown.
double rate_of(const Deck& deck) {
  return deck_rate(deck.track.fps_num, deck.track.fps_num == 0 ? 0 : deck.track.fps_den);
}

void update_gains(Layer& l, double t) {
  l.gains = gains_at(l.ended_outputs, t);
  l.second_gains = gains_at(l.second_ended_outputs, t);
}

// Engine seconds at which the layer's shown item began: the incoming one while it enters.
double shown_start(const ProgramPlayer& player) {
  if (player.incoming) return player.incoming->start_engine;
  if (player.current) return player.current->start_engine;
  return -1.0;
}

std::string shown_item(const ProgramPlayer& player) {
  if (player.incoming) return player.incoming->item;
  if (player.current) return player.current->item;
  return std::string();
}

struct Drawable {
  Deck* deck = nullptr;
  Picture* picture = nullptr;
};

}  // namespace

void Engine::prepare_layer_frames(Layer& l, double t, std::vector<int64_t>& keys) {
  // 1. Decks and frames for the wanted pictures.
  bool all_ready = true;
  std::vector<Drawable> drawables;
  for (Picture& pic : l.pictures) {
    const int64_t key = deck_key(pic.serial, l.serial);
    keys.push_back(key);
    std::string error;
    Deck* deck = deck_cache.get(key, pic.path, error);
    if (!error.empty()) {
      l.player.media_failed(pic.media, error, t);
      status_now = true;
      all_ready = false;
      continue;
    }
    if (!deck) {
      ++stats.late;
      all_ready = false;
      continue;
    }
    const double r = rate_of(*deck);
    const double frame_step = pic.speed * r * clock.tick_period();
    const FrameSpan span = frame_span(r, deck->frame_count(), endless(*deck), pic.first_frame, pic.end_frame,
                                      pic.fps, pic.position, frame_step);
    // Showing comes first: a late deck may still show the ready frame just before the wanted one,
    // which scheduling from the wanted frame would give away.
    const bool shown = deck->show_frame(gpu, span.position, &stats);
    deck->schedule_range(span.position, kDecodeAhead, span.first, span.end, true, pool, span.step, pic.reverse);
    if (!shown) ++stats.late;
    if (deck->current_frame < 0) all_ready = false;
    if (cadence && cadence_rows.size() <= 99999)
      cadence_rows.push_back({now_seconds(), t, static_cast<double>(l.number), static_cast<double>(span.position),
                              shown ? 0.0 : 1.0, static_cast<double>(deck->current_frame),
                              static_cast<double>(pic.serial)});
    if (deck->live()) {
      auto medium = l.player.program.media.find(pic.media);
      if (medium != l.player.program.media.end() && medium->second.sound.rfind("live:", 0) == 0)
        mixer.set_live_sync(medium->second.sound.substr(5), deck->live_period, medium->second.sound_delay);
    }
    drawables.push_back({deck, &pic});
  }

  // 2. Cross-fade: the outgoing picture dims by its weight unless the incoming one hides it anyway.
  {
    std::vector<const Picture*> pics;
    for (const Drawable& d : drawables) pics.push_back(d.picture);
    const FadePair pair = fade_pair(pics);
    if (pair.faded >= 0) {
      const Drawable& a = drawables[pair.faded];
      bool covered = false;
      if (pair.cover >= 0) {
        const Drawable& b = drawables[pair.cover];
        covered = b.picture->effects.covers(b.deck->track.width, b.deck->track.height, a.picture->effects,
                                            a.deck->track.width, a.deck->track.height, l.target.width,
                                            l.target.height);
      }
      if (!covered) a.picture->opacity *= a.picture->under_opacity;
    }
  }

  // 3. Preloads: open ahead, and start decoding the first frames of what starts within a second.
  for (const PreloadRequest& request : l.preloads) {
    const int64_t key = deck_key(request.slot, l.serial);
    keys.push_back(key);
    std::string error;
    Deck* deck = deck_cache.get(key, request.path, error);
    if (!error.empty()) {
      for (const auto& [id, medium] : l.player.program.media) {
        if (medium.path != request.path) continue;
        l.player.media_failed(id, error, t);
        break;
      }
      status_now = true;
      continue;
    }
    if (!deck || request.lead > kPreloadDecodeWithin) continue;
    const FrameSpan span = frame_span(rate_of(*deck), deck->frame_count(), endless(*deck), request.first_frame,
                                      request.end_frame, request.fps, request.position, 1.0);
    deck->schedule_range(span.position, kDecodeAhead, span.first, span.end, true, pool, 1, false);
  }

  // 4. A layer whose frame is not ready holds last frame's picture; a cleared one stays cleared.
  if (!l.pictures.empty()) {
    frame_has_pictures = true;
    if (!all_ready) {
      frame_complete = false;
      ++held;
      update_gains(l, t);
      return;
    }
  } else if (l.cleared) {
    update_gains(l, t);
    return;
  }

  // 5. Targets.
  const bool second_needed = std::any_of(drawables.begin(), drawables.end(),
                                         [](const Drawable& d) { return d.picture->split_transition == 1; });
  bool second_available = false;
  if (second_needed) {
    if (!l.second_target.rtv) make_target(gpu, l.target.width, l.target.height, l.second_target);
    second_available = l.second_target.rtv != nullptr;
  }
  l.cleared = l.pictures.empty();
  gpu.unbind_textures();

  // 6. Drawing: the second slot's pictures into its own target, the others into the first.
  auto draw_pass = [&](RenderTarget& target, bool second) {
    if (!target.rtv) return;
    gpu.begin_target(target.rtv, target.width, target.height, 0.0f);
    for (const Drawable& d : drawables) {
      const Picture& pic = *d.picture;
      if ((pic.split_transition == 1) != second) continue;
      const Float4 rect = fit_rect(d.deck->track.width, d.deck->track.height, target.width, target.height);
      const Effects& e = pic.effects;
      const Float4 crop = {static_cast<float>(e.crop_left), static_cast<float>(e.crop_top),
                           static_cast<float>(e.crop_right), static_cast<float>(e.crop_bottom)};
      const std::array<float, 6> xform = picture_xform(e, rect, target.width, target.height);
      for (DrawItem& item : d.deck->draw_items(rect, pic.opacity * l.opacity, false, true, &crop)) {
        item.premult = pic.premultiplied;
        item.blend_b = pic.dissolve;
        item.brightness = static_cast<float>(e.brightness);
        item.contrast = static_cast<float>(e.contrast);
        item.saturation = static_cast<float>(e.saturation);
        item.tint_r = static_cast<float>(e.tint_r);
        item.tint_g = static_cast<float>(e.tint_g);
        item.tint_b = static_cast<float>(e.tint_b);
        item.xform = xform;
        gpu.draw(item);
      }
    }
  };
  if (second_needed && second_available) draw_pass(l.second_target, true);
  draw_pass(l.target, false);
  gpu.unbind_textures();

  // 7. Routing.
  std::vector<const Picture*> pics;
  for (const Drawable& d : drawables) pics.push_back(d.picture);
  const int main_picture = routing_picture(pics);
  if (main_picture >= 0) {
    l.targets = pics[main_picture]->outputs;
    l.ended_outputs = pics[main_picture]->ended_outputs;
  } else {
    l.ended_outputs.clear();
  }
  const int second_picture = second_routing_picture(pics);
  if (second_picture >= 0) {
    l.second_targets = pics[second_picture]->outputs;
    l.second_ended_outputs = pics[second_picture]->ended_outputs;
  }
  l.second_used = second_picture >= 0 && second_available;

  // 8. Gains.
  update_gains(l, t);

  // 9. Drawing orders: a clip of another stack of this layer's playlist, started on a lower layer
  // after this layer's item, stays above this layer's item.
  l.order = {l.number, l.number};
  const std::string s1 = main_picture >= 0 ? pics[main_picture]->stack : std::string();
  const std::string s2 = second_picture >= 0 ? pics[second_picture]->stack : std::string();
  const double e = shown_start(l.player);
  for (const Playlist& p : program.playlists) {
    if (p.layer != l.number) continue;
    for (const auto& [number, q] : layers) {
      if (number >= l.number) break;
      if (!q->plays()) continue;
      PlayTarget target;
      if (!q->player.current_target(target) || target.kind != "clip" || target.id != p.id) continue;
      const std::string g = ::stack_of(program, p.id, shown_item(q->player));
      if (g.empty()) continue;
      if (g != s1 && shown_start(q->player) > e + 0.02) l.order[0] = std::min(l.order[0], number);
      if (g != s2) l.order[1] = std::min(l.order[1], number);
    }
  }
}

std::set<std::string> Engine::outputs_of_targets(const std::vector<std::string>& targets) const {
  std::set<std::string> ids;
  for (const OutputEntry& entry : outputs)
    if (targets_overlap(targets, {"o:" + entry.id})) ids.insert(entry.id);
  return ids;
}
