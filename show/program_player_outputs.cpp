// Output lists of what plays, and ending items on outputs.
#include <algorithm>

#include "show/program_player.h"

// Both slots are edited, so a list switched during a transition holds for the outgoing and the
// incoming item alike. Switching on replaces the outputs of a list with the same key; switching
// off looks at the key alone. The counter moves only on a real change.
bool ProgramPlayer::set_output_list(const std::string& key, const std::vector<std::string>& outputs, bool on) {
  bool changed = false;
  for (std::optional<PlayState>* slot : {&current, &incoming}) {
    if (!*slot) continue;
    std::vector<OutputList>& lists = (*slot)->output_lists;
    auto found = std::find_if(lists.begin(), lists.end(), [&](const OutputList& l) { return l.key == key; });
    if (on) {
      if (found == lists.end()) {
        lists.push_back(OutputList{key, outputs});
        changed = true;
      } else if (found->outputs != outputs) {
        found->outputs = outputs;
        changed = true;
      }
    } else if (found != lists.end()) {
      lists.erase(found);
      changed = true;
    }
  }
  if (changed) change_counter += 1;
  return changed;
}

void ProgramPlayer::apply_end_outputs(const QueuedCommand& command, double now) {
  for (std::optional<PlayState>* slot : {&current, &incoming}) {
    if (!*slot) continue;
    // emplace keeps an entry already there: an output that has ended retains its first moment and
    // fade.
    for (const std::string& name : command.end_outputs)
      (*slot)->ended_outputs.emplace(name, EndedOutput{now, command.fade_seconds, command.end_over});
  }
}

void ProgramPlayer::request_off(const std::vector<std::string>& outputs, double fade, bool over, double at,
                               const std::string& handed_from, const std::string& serves, const std::string& ends,
                               double course_moment, double decided) {
  if (outputs.empty()) return;
  QueuedCommand c;
  c.handed_from = handed_from;
  c.serves_from = serves;
  // A finite course_moment marks an end asked by the show's own course. Withdrawals compare that
  // moment instead of the later landing time: an end landing at 10.2 for a start at 10 stays when
  // only what comes after 10 is withdrawn.
  if (course_moment > -kInfinity) {
    c.by_course = true;
    c.course_ends = ends;
    c.course_moment = course_moment;
    c.led_by_order = requests ? *requests + 1 : 0;
    c.queued_at = decided;
  }
  c.type = CommandType::end_outputs;
  c.time = at;
  c.end_outputs = outputs;
  c.fade_seconds = std::max(fade, 0.0);
  c.end_over = over;
  queue_command(std::move(c));
}
