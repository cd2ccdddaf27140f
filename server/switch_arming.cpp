#include "server/switch_arming.h"

#include <cmath>

#include "server/layer_targets.h"
#include "show/program_lookups.h"

namespace {
constexpr double kWindowLate = 1.0;   // players take a switch 1 s before it is due
constexpr double kWindowAhead = 2.0;
constexpr double kTogether = 0.01;    // switches this close fire together
constexpr int32_t kLayersBelowEnd = 64;

const LayerView* find_layer(const std::vector<LayerView>& layers, int32_t number) {
  for (const LayerView& l : layers)
    if (l.number == number) return &l;
  return nullptr;
}

const Playlist* incoming_playlist(const Program& program, const PlayTarget& target) {
  if (target.kind == TargetKind::playlist) return find_playlist(program, target.id);
  const Chain* chain = find_chain(program, target.id);
  if (!chain) return nullptr;
  for (const std::string& id : chain->playlists)
    if (const Playlist* p = find_playlist(program, id)) return p;
  return nullptr;
}

bool incoming_is_plain(const Program& program, const PlayTarget& target) {
  const Playlist* p = incoming_playlist(program, target);
  if (!p) return false;
  const Item* first = nullptr;
  for (const Item& item : p->items)
    if (item.enabled) {
      first = &item;
      break;
    }
  if (!first || !is_plain_item(*first)) return false;
  if (first->group.empty()) return true;
  for (const Item& item : p->items)
    if (item.enabled && item.group == first->group && !is_plain_item(item)) return false;
  return true;
}

bool fades_in(const ScheduledSwitch& s) {
  return (s.target.kind == TargetKind::playlist || s.target.kind == TargetKind::chain) && s.has_transition && s.transition.fade;
}
}  // namespace

const Playlist* first_playlist_on_layer(const Program& program, int32_t number) {
  for (const Playlist& p : program.playlists)
    if (p.layer == number) return &p;
  return nullptr;
}

bool change_is_plain(const Program& program, const ScheduledSwitch& incoming, const std::vector<int32_t>& partner_layers,
                     const std::vector<LayerView>& layers) {
  if (!incoming_is_plain(program, incoming.target)) return false;
  for (int32_t end_layer : partner_layers) {
    for (const LayerView& l : layers) {
      if (l.number < end_layer - kLayersBelowEnd || l.number > end_layer || !l.plays) continue;
      const Playlist* placed = first_playlist_on_layer(program, l.number);
      if (!placed) continue;
      const int32_t index = item_index(*placed, l.shown_item);
      if (index >= 0 && !is_plain_item(placed->items[static_cast<size_t>(index)])) return false;
    }
  }
  return true;
}

bool arm_switches(std::vector<ScheduledSwitch>& switches, double t, const Program& program,
                  const std::vector<LayerView>& layers) {
  bool changed = false;
  for (ScheduledSwitch& s : switches) {
    if (!fades_in(s) || s.time < t - kWindowLate || s.time > t + kWindowAhead) continue;
    const int32_t own = layer_of(program, s.target);
    std::vector<ScheduledSwitch*> partners;
    std::vector<int32_t> partner_layers;
    bool playing_partner = false;
    for (ScheduledSwitch& e : switches) {
      if (e.target.kind != TargetKind::end || std::fabs(e.time - s.time) > kTogether) continue;
      const int32_t ended = layer_of(program, e.target);
      if (ended <= own) continue;
      partners.push_back(&e);
      partner_layers.push_back(ended);
      const LayerView* l = find_layer(layers, ended);
      if (l && l->plays) playing_partner = true;
    }
    if (!playing_partner) continue;
    const bool plain = change_is_plain(program, s, partner_layers, layers);
    // The ending layer is not held over the new content: both change in the same frame.
    for (ScheduledSwitch* e : partners)
      if (e->transition.over) {
        e->transition.over = false;
        changed = true;
      }
    if (plain) {
      s.transition = Transition{};
      s.has_transition = true;
      changed = true;
    }
  }
  return changed;
}
