#pragma once
// The once-per-tick adjustment of scheduled switches: a fade to new content on a layer that falls
// together with the "end" of a higher layer that plays becomes a cut when every picture involved is
// plain, so the two do not fade separately. Portable.
#include <string>
#include <vector>

#include "server/layer_view.h"
#include "show/layer_records.h"
#include "show/program.h"

// The first playlist of the program placed on layer `number`; null when none.
const Playlist* first_playlist_on_layer(const Program& program, int32_t number);

// Whether the change from what the "end" partners' layers show to `incoming` (a playlist or chain
// switch) is plain everywhere. `layers` in ascending number.
bool change_is_plain(const Program& program, const ScheduledSwitch& incoming, const std::vector<int32_t>& partner_layers,
                     const std::vector<LayerView>& layers);

// Adjusts the switches due around frame time t in place; true when any changed, so the layers must
// take the list again.
bool arm_switches(std::vector<ScheduledSwitch>& switches, double t, const Program& program,
                  const std::vector<LayerView>& layers);
