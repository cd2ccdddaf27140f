// A layer's frame: decks for the pictures its player wants, the frames they need decoded ahead, the
// pictures drawn with their effects into the layer's targets, then its routing, gains and drawing
// orders. A layer whose wanted frame is not ready keeps last frame's picture.
#include <algorithm>
#include <cmath>

#include "audio/mixer.h"
#include "base/clock.h"
#include "media/media_kind.h"
#include "server/cadence_log.h"
#include "server/deck_cache_win.h"
#include "server/draw_order.h"
#include "server/tick_breakdown.h"
#include "server/engine_layers_win.h"
#include "server/layer_frames.h"
#include "server/layer_targets.h"
#include "show/program_lookups.h"
#include "video/deck_draw_win.h"

namespace {

constexpr int32_t kDecodeAhead = 6;
constexpr double kPreloadDecodeWithin = 1.0;  // seconds before it is needed a preload starts decoding

bool endless(const Deck& deck) { return deck.live() || deck.still; }

// Frames per second of a deck; a deck that reports no rate counts as unknown.
double rate_of(const Deck& deck) {
  return deck_rate(deck.track.fps_num, deck.track.fps_num == 0 ? 0 : deck.track.fps_den);
}

void update_gains(Layer& l, double t) {
  for (LayerSlot& slot : l.slots) slot.gains = gains_at(slot.ended_outputs, t);
}

// Engine seconds at which the layer's shown item began: the incoming one while it enters.
double shown_start(const ProgramPlayer& player) {
  const PlayState* s = player.shown();
  return s ? s->start_engine : -1.0;
}

// The routing of a layer comes from its most opaque picture in each slot.
struct RoutingStacks {
  std::string first;
  std::string second;
};

RoutingStacks route_layer(Layer& l, const std::vector<const Picture*>& pics, bool second_available) {
  RoutingStacks stacks;
  LayerSlot& first = l.slots[0];
  LayerSlot& second = l.slots[1];
  const int main_picture = routing_picture(pics);
  if (main_picture >= 0) {
    first.targets = pics[main_picture]->outputs;
    first.ended_outputs = pics[main_picture]->ended_outputs;
    stacks.first = pics[main_picture]->stack;
  } else {
    first.ended_outputs.clear();
  }
  const int second_picture = second_routing_picture(pics);
  if (second_picture >= 0) {
    second.targets = pics[second_picture]->outputs;
    second.ended_outputs = pics[second_picture]->ended_outputs;
    stacks.second = pics[second_picture]->stack;
  }
  second.used = second_picture >= 0 && second_available;
  return stacks;
}

}  // namespace

void EngineLayers::prepare_frames(double t, double tick_period, CadenceLog& cadence) {
  late_at_tick_start_ = stats_.late;
  tick_period_ = tick_period;
  cadence_ = &cadence;
  frame_has_pictures_ = false;
  frame_complete_ = true;
  std::vector<int64_t> keys;
  for (Layer* l : all()) prepare_layer_frames(*l, t, keys);
  decks_.keep_only(keys);
  cadence_ = nullptr;
}

void EngineLayers::prepare_layer_frames(Layer& l, double t, std::vector<int64_t>& keys) {
  std::vector<Drawable> drawables;
  const bool all_ready = show_pictures(l, t, keys, drawables);
  keep_targets(l);
  dim_crossfade(l, drawables);
  start_preloads(l, t, keys);

  // A layer whose frame is not ready holds last frame's picture; a cleared one stays cleared.
  if (!l.pictures.empty()) {
    frame_has_pictures_ = true;
    if (!all_ready) {
      frame_complete_ = false;
      ++held_;
      update_gains(l, t);
      return;
    }
  } else if (l.cleared) {
    update_gains(l, t);
    return;
  }

  const bool second_available = draw_layer(l, drawables);
  std::vector<const Picture*> pics;
  for (const Drawable& d : drawables) pics.push_back(d.picture);
  const RoutingStacks stacks = route_layer(l, pics, second_available);
  const int shown = routing_picture(pics);
  l.picture_width = shown >= 0 ? drawables[size_t(shown)].deck->track.width : 0;
  l.picture_height = shown >= 0 ? drawables[size_t(shown)].deck->track.height : 0;
  update_gains(l, t);
  set_drawing_order(l, stacks.first, stacks.second);
}

// Decks and frames for the wanted pictures; true when every picture has a frame to show.
bool EngineLayers::show_pictures(Layer& l, double t, std::vector<int64_t>& keys, std::vector<Drawable>& drawables) {
  bool all_ready = true;
  for (Picture& pic : l.pictures) {
    const int64_t key = deck_key(pic.serial, l.serial);
    keys.push_back(key);
    std::string error;
    Deck* deck = decks_.get(key, pic.path, error);
    if (!error.empty()) {
      l.player.media_failed(pic.media, error, t);
      media_failed_ = true;
      all_ready = false;
      continue;
    }
    if (!deck) {
      ++stats_.late;
      all_ready = false;
      continue;
    }
    const int32_t failed_before = stats_.failed;
    show_frame(l, pic, *deck, t);
    // A movie whose frames fail while it plays is a failed medium like one that does not open: the
    // operator hears of it once and the layer goes on. Only a failed frame that is due counts, so
    // the good frames before it still play; this tick shows the last good picture.
    const std::string failure = stats_.failed != failed_before ? deck->take_error() : std::string();
    if (!failure.empty()) {
      l.player.media_failed(pic.media, media_error_text(pic.path, failure), t);
      media_failed_ = true;
    }
    if (deck->current_frame < 0) all_ready = false;
    sync_live_sound(l, pic, *deck);
    drawables.push_back({deck, &pic});
  }
  return all_ready;
}

// Shows the picture's wanted frame (or the ready one just before it) and decodes ahead; false when
// the wanted frame was late.
bool EngineLayers::show_frame(const Layer& l, const Picture& pic, Deck& deck, double t) {
  const double r = rate_of(deck);
  const double frame_step = pic.speed * r * tick_period_;
  const FrameSpan span = frame_span(r, deck.frame_count(), endless(deck), pic.first_frame, pic.end_frame, pic.fps,
                                    pic.position, frame_step);
  // Showing comes first: a late deck may still show the ready frame just before the wanted one,
  // which scheduling from the wanted frame would give away.
  bool shown;
  {
    TickScope upload(breakdown_, TickPhase::upload);
    shown = deck.show_frame(gpu_, span.position, &stats_);
  }
  deck.schedule_range(span.position, kDecodeAhead, span.first, span.end, true, pool_, span.step, pic.reverse);
  if (!shown) ++stats_.late;
  if (cadence_->on())
    cadence_->add_picture({now_seconds(), t, static_cast<double>(l.number), static_cast<double>(span.position),
                           shown ? 0.0 : 1.0, static_cast<double>(deck.current_frame),
                           static_cast<double>(pic.serial)});
  return shown;
}

// A live picture's sound follows its frames: the mixer learns the live source's frame period.
void EngineLayers::sync_live_sound(const Layer& l, const Picture& pic, const Deck& deck) {
  if (!deck.live()) return;
  const std::map<std::string, Media>& media = l.player.own_program().media;
  auto medium = media.find(pic.media);
  if (medium != media.end() && medium->second.sound.rfind("live:", 0) == 0)
    mixer_.set_live_sync(medium->second.sound.substr(5), deck.live_period, medium->second.sound_delay);
}

// Cross-fade: the outgoing picture dims by its weight unless the incoming one hides it anyway.
void EngineLayers::dim_crossfade(const Layer& l, const std::vector<Drawable>& drawables) {
  std::vector<const Picture*> pics;
  for (const Drawable& d : drawables) pics.push_back(d.picture);
  const FadePair pair = fade_pair(pics);
  if (pair.faded < 0) return;
  const Drawable& a = drawables[pair.faded];
  bool covered = false;
  if (pair.cover >= 0) {
    const Drawable& b = drawables[pair.cover];
    covered = b.picture->effects.covers(b.deck->track.width, b.deck->track.height, a.picture->effects,
                                        a.deck->track.width, a.deck->track.height, l.slots[0].target.width,
                                        l.slots[0].target.height);
  }
  if (!covered) a.picture->opacity *= a.picture->under_opacity;
}

// Preloads: open ahead, and start decoding the first frames of what starts within a second.
void EngineLayers::start_preloads(Layer& l, double t, std::vector<int64_t>& keys) {
  for (const PreloadRequest& request : l.preloads) {
    const int64_t key = deck_key(request.slot, l.serial);
    keys.push_back(key);
    std::string error;
    Deck* deck = decks_.get(key, request.path, error);
    if (!error.empty()) {
      for (const auto& [id, medium] : l.player.own_program().media) {
        if (medium.path != request.path) continue;
        l.player.media_failed(id, error, t);
        break;
      }
      media_failed_ = true;
      continue;
    }
    if (!deck || request.lead > kPreloadDecodeWithin) continue;
    const FrameSpan span = frame_span(rate_of(*deck), deck->frame_count(), endless(*deck), request.first_frame,
                                      request.end_frame, request.fps, request.position, 1.0);
    deck->schedule_range(span.position, kDecodeAhead, span.first, span.end, true, pool_, 1, false);
  }
}

// Draws the second slot's pictures into its own target (made when first needed) and the others into
// the first; true when the second slot has a target.
bool EngineLayers::draw_layer(Layer& l, const std::vector<Drawable>& drawables) {
  TickScope passes(breakdown_, TickPhase::layer_passes);
  const bool second_needed = std::any_of(drawables.begin(), drawables.end(),
                                         [](const Drawable& d) { return d.picture->split_transition == 1; });
  LayerSlot& first = l.slots[0];
  LayerSlot& second = l.slots[1];
  bool second_available = false;
  if (second_needed) {
    if (!second.target.rtv) make_target(gpu_, first.target.width, first.target.height, second.target);
    second_available = second.target.rtv.get() != nullptr;
  }
  l.cleared = l.pictures.empty();
  gpu_.unbind_textures();
  if (second_needed && second_available) draw_pictures(l, drawables, second.target, true);
  draw_pictures(l, drawables, first.target, false);
  gpu_.unbind_textures();
  return second_available;
}

void EngineLayers::draw_pictures(const Layer& l, const std::vector<Drawable>& drawables, RenderTarget& target,
                                 bool second) {
  if (!target.rtv) return;
  gpu_.begin_target(target.rtv.get(), target.width, target.height, 0.0f);
  for (const Drawable& d : drawables) {
    const Picture& pic = *d.picture;
    if ((pic.split_transition == 1) != second) continue;
    PictureLook look;
    look.opacity = pic.opacity * l.opacity;
    look.premultiplied = pic.premultiplied;
    look.additive = pic.dissolve;
    look.effects = &pic.effects;
    draw_deck_picture(gpu_, *d.deck, target.width, target.height, look);
  }
}

// Drawing orders: a clip of another stack of this layer's playlist, started on a lower layer after
// this layer's item, stays above this layer's item.
void EngineLayers::set_drawing_order(Layer& l, const std::string& first_stack, const std::string& second_stack) {
  LayerSlot& first = l.slots[0];
  LayerSlot& second = l.slots[1];
  first.order = l.number;
  second.order = l.number;
  const double e = shown_start(l.player);
  const Program& program = show_.program();
  for (const Playlist& p : program.playlists) {
    if (p.layer != l.number) continue;
    for (const auto& [number, q] : show_.layers()) {
      if (number >= l.number) break;
      if (!q->plays()) continue;
      PlayTarget target;
      if (!q->player.current_target(target) || target.kind != TargetKind::clip || target.id != p.id) continue;
      const std::string g = ::stack_of(program, p.id, q->player.current_item_id());
      if (g.empty()) continue;
      if (g != first_stack && shown_start(q->player) > e + 0.02) first.order = std::min(first.order, number);
      if (g != second_stack) second.order = std::min(second.order, number);
    }
  }
}

void EngineLayers::clear_frame_timings() {
  stats_.decode_ms.clear();
  stats_.upload_ms.clear();
}

double EngineLayers::earliest_shown_start() const {
  double earliest = -1.0;
  for (const auto& [number, l] : show_.layers()) {
    const PlayState* shown = l->player.shown();
    if (!shown || shown->start_engine < 0) continue;
    if (earliest < 0 || shown->start_engine < earliest) earliest = shown->start_engine;
  }
  return earliest;
}

void EngineLayers::keep_targets(Layer& l) {
  if (l.pictures.empty()) {
    for (LayerSlot& slot : l.slots) slot.target = RenderTarget{};
  } else if (!l.slots[0].target.rtv) {
    const bool made = make_target(gpu_, width_, height_, l.slots[0].target);
    if (tell_target_failure(made, l.target_failure_told))
      send_error_("cannot create the composition of layer " + std::to_string(l.number));
  }
}
