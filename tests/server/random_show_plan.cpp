#include "tests/server/random_show_plan.h"

#include <algorithm>
#include <sstream>

namespace {

std::string fade_json(Rng& r) {
  return r.chance(0.4) ? R"(, "transition": {"type": "fade", "ms": 300})" : "";
}

// An item that fades out at its own end, more often a playlist's last: the fade ends the playlist
// there (its next playlist comes after it) or, in a stack, fades the clip out while the stack runs on.
// The lengths reach past the hand-over's look-ahead and past the shorter media.
std::string end_fade_json(Rng& r, bool last) {
  static const int kMs[] = {0, 100, 300, 500, 800, 1000, 1500, 2500};
  if (!r.chance(last ? 0.5 : 0.1)) return "";
  return R"(, "end": "fade_out", "end_fade_ms": )" + std::to_string(kMs[r.below(8)]);
}

// Seen everywhere, or on one of the two outputs only: a playlist starting on one output ends the
// others there alone when one at a time goes per output.
std::string targets_json(Rng& r) {
  static const char* kTargets[] = {"", R"(, "targets": ["o:A"])", R"(, "targets": ["o:B"])"};
  return kTargets[r.below(3)];
}

// Half the time the group goes on to a second one of one or two playlists on different layers
// (ignored when the group loops); returned as the rest of the first group's entry.
std::string second_group(Rng& r, const std::vector<int>& list_layers) {
  if (!r.chance(0.5)) return "";
  const int np = static_cast<int>(list_layers.size());
  const int a = r.below(np);
  const int b = r.below(np);
  std::string members = "\"P" + std::to_string(a) + "\"";
  if (r.chance(0.5) && list_layers[static_cast<size_t>(a)] != list_layers[static_cast<size_t>(b)])
    members += ", \"P" + std::to_string(b) + "\"";
  return std::string(R"(, "next": "H"}, {"id": "H", "playlists": [)") + members + "]" +
         (r.chance(0.3) ? R"(, "transition": {"type": "fade", "ms": 300})" : "");
}

// A client plays a group as its member playlists, each on its own layer, in one frame.
void ask_groups_by_members(ShowPlan& plan) {
  std::vector<Planned> asked;
  for (const Planned& c : plan.commands) {
    if (c.kind != Planned::Kind::play || c.target.kind != TargetKind::group) {
      asked.push_back(c);
      continue;
    }
    for (const std::string& member : {std::string("P0"), plan.playlists.back()}) {
      Planned m = c;
      m.target = PlayTarget{TargetKind::playlist, member, ""};
      m.group = c.target.id;
      asked.push_back(m);
    }
  }
  plan.commands = std::move(asked);
}

}  // namespace

ShowPlan make_plan(uint64_t seed, PlanForm form) {
  Rng r(seed);
  Rng extra(seed ^ 0x5bd1e9955bd1e995ULL);
  ShowPlan plan;
  const int layers = 2 + r.below(4);
  for (int n = 1, made = 0; made < layers; ++n)
    if (r.chance(0.7) || layers - made > 6 - n) {
      plan.layer_numbers.push_back(n);
      ++made;
    }
  std::ostringstream media;
  for (int m = 0; m < 5; ++m)
    media << (m ? ", " : "") << "\"m" << m << "\": {\"path\": \"m" << m << ".png\", \"duration\": "
          << 0.4 + 0.2 * r.below(12) << "}";
  std::ostringstream lists;
  int k = 0;
  std::vector<int> list_layers;
  for (int layer : plan.layer_numbers) {
    for (int count = 1 + (r.chance(0.5) ? 1 : 0); count > 0; --count, ++k) {
      const std::string id = "P" + std::to_string(k);
      plan.playlists.push_back(id);
      list_layers.push_back(layer);
      lists << (k ? ",\n" : "") << "{\"id\": \"" << id << "\", \"layer\": " << layer;
      if (r.chance(0.3)) lists << ", \"loop\": true";
      if (r.chance(0.3)) lists << ", \"next\": \"P" << r.below(8) << "\"";
      if (form == PlanForm::one_at_a_time) lists << targets_json(extra);
      lists << fade_json(r) << ", \"items\": [";
      const int items = 1 + r.below(4);
      const bool stacked = items >= 2 && r.chance(0.5);
      const int first = stacked ? r.below(items - 1) : -1;
      const int last = stacked ? first + 1 + r.below(items - first - 1) : -1;
      const std::string stack = r.chance(0.3) ? "S" : "S" + std::to_string(k);
      for (int i = 0; i < items; ++i) {
        lists << (i ? ", " : "") << "{\"id\": \"" << id << "i" << i << "\", \"media\": \"m" << r.below(5) << "\"";
        if (r.chance(0.15)) lists << ", \"loops\": " << (r.chance(0.3) ? 0 : 2);
        if (i >= first && i <= last) lists << ", \"group\": \"" << stack << "\"";
        lists << fade_json(r);
        if (form == PlanForm::end_fades) lists << end_fade_json(extra, i == items - 1);
        lists << "}";
      }
      lists << "]";
      if (stacked) {
        static const char* kAfter[] = {"longest", "shortest", "seconds"};
        lists << ", \"stacks\": [{\"id\": \"" << stack << "\", \"after\": \"" << kAfter[r.below(3)]
              << "\", \"seconds\": " << 0.3 + 0.1 * r.below(10) << ", \"loops\": " << r.below(4) << "}]";
      }
      lists << "}";
    }
  }
  std::ostringstream program;
  program << "{\"rev\": 1, ";
  if (form == PlanForm::one_at_a_time) {
    program << "\"one_at_a_time\": true, " << (extra.chance(0.5) ? "\"one_at_a_time_per_output\": false, " : "");
    plan.outputs = {"A", "B"};
  }
  program << "\"media\": {" << media.str() << "},\n\"playlists\": [" << lists.str() << "]";
  const int np = static_cast<int>(plan.playlists.size());
  program << ", \"chains\": [{\"id\": \"C\", \"playlists\": [\"P0\", \"P" << r.below(np) << "\"]"
          << (r.chance(0.5) ? ", \"loop\": true" : "") << "}]";
  program << ", \"groups\": [{\"id\": \"G\", \"playlists\": [\"P0\", \"P" << np - 1 << "\"]"
          << (r.chance(0.5) ? ", \"loop\": true" : "");
  if (form == PlanForm::groups) program << second_group(extra, list_layers);
  program << "}]}";
  plan.program = program.str();

  plan.lead = r.chance(0.5) ? 0.0 : 0.05;
  const double length = 12.0;
  for (double t = 0.0; t < length;) {
    plan.frames.push_back(t);
    t += 1.0 / 60 + (r.chance(0.03) ? r.uniform(0.0, 0.75) : 0.0);
  }
  for (int c = 4 + r.below(9); c > 0; --c) {
    Planned p;
    p.at = r.uniform(0.0, length - 2.0);
    const int what = r.below(20);
    if (what < 10) {
      p.kind = Planned::Kind::play;
      const int kind = r.below(10);
      p.target = kind == 0   ? PlayTarget{TargetKind::chain, "C", ""}
                 : kind == 1 ? PlayTarget{TargetKind::group, "G", ""}
                             : PlayTarget{TargetKind::playlist, plan.playlists[static_cast<size_t>(r.below(np))], ""};
      p.when = what < 5 ? When::now : what < 8 ? When::after_clip : When::after_playlist;
      p.fade = r.chance(0.4);
    } else {
      static const Planned::Kind kKinds[] = {Planned::Kind::pause, Planned::Kind::pause, Planned::Kind::resume,
                                             Planned::Kind::resume, Planned::Kind::stop, Planned::Kind::revision,
                                             Planned::Kind::schedule};
      p.kind = kKinds[r.below(7)];
      p.layer = r.chance(0.2) ? 0 : plan.layer_numbers[static_cast<size_t>(r.below(layers))];
      p.alone = p.layer > 0 && r.chance(0.2);
      p.target = PlayTarget{TargetKind::playlist, plan.playlists[static_cast<size_t>(r.below(np))], ""};
      p.when = static_cast<When>(r.below(3));
    }
    plan.commands.push_back(p);
  }
  std::sort(plan.commands.begin(), plan.commands.end(),
            [](const Planned& a, const Planned& b) { return a.at < b.at; });
  if (form == PlanForm::groups) ask_groups_by_members(plan);
  Planned first;
  first.target = PlayTarget{TargetKind::playlist, "P0", ""};
  plan.commands.insert(plan.commands.begin(), first);
  return plan;
}
