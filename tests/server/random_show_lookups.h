#pragma once
// What the random shows' checks look up in the program and in a layer's queue, with no state of
// the run.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/show_layers.h"
#include "show/program_player.h"

// The plays the layers queued on a player that are due later than `after`.
std::vector<const QueuedCommand*> layers_plays_of(const ProgramPlayer& p, double after);
// Something queued on the layer starts it by `at`.
bool starts_by(const ProgramPlayer& p, double at);
// A stop the client asked on the layer is queued to land by `at`.
bool stop_lands_by(const ProgramPlayer& p, double at);
// The layer's playlist (or chain) and what it shows.
bool showing(const ProgramPlayer& p, std::string& id);
// How long the chain plays at least: its items, each after the first overlapped by the longest fade
// that may take it in, up to an item that fades out at its own end, where the chain stops, looping
// or not. Infinite for any other target and for a chain that loops or holds a stack or an item that
// loops for ever before that.
double chain_length(const Program& program, const std::string& id);
// A layer fading into another show still shows what it fades out of until the fade is over: the
// playlist and stack of that, empty when it does not fade. A hand-over whose next playlist's stack
// takes the layer for a clip fades it in over the playlist's last moments, whose round is its own;
// a leader fading from its stack into what follows ends the stack's clips with that fade.
std::pair<std::string, std::string> fades_out_of(const Program& program, const ProgramPlayer& p, double t);
// Playlist `id` plays on another layer than `layer`, and none of its stacks takes `layer` for a clip.
bool plays_elsewhere(const Program& program, const std::string& id, int layer);
// A late frame can carry a layer through a whole playlist with its stack (a chain or a next
// playlist starting and ending within the frame): any playlist the layer plays may hold the round.
bool layer_may_play_stack(const ShowLayers& layers, int layer, const char* stack);
// The playlists the layers started by themselves, as the log tells from line `from` on: a next
// playlist, a hand-over, a group going round again. Each start on its own, the playlists that begin
// together (a group's members) in one: one playlist at a time ends the others for each start.
std::vector<std::vector<const Playlist*>> starts_by_layers(const Program& program, const std::vector<std::string>& log,
                                                           size_t from);
// The same, all of them together.
std::vector<const Playlist*> started_by_layers(const Program& program, const std::vector<std::string>& log, size_t from);
// Whether a group that ended by itself in the log from `from` on (before `to`) went on to `group`
// (itself when it loops), and `group` holds `playlist`.
bool next_group_in_log(const Program& program, const std::vector<std::string>& log, size_t from,
                       const std::string& group, const std::string& playlist, size_t to = SIZE_MAX);
// One playlist at a time: the earliest end of layer `layer` that a hand-over queued ahead for its
// next playlist's start, due from `from` by `by`, whose playlist that hands over runs on to that
// start (no pause or stop of it comes by then); infinite when none. `stops_only`: a stop, not a fade,
// unless the end is aimed at playlist `brought` where the layer plays something else.
double hand_over_end_due(const ShowLayers& layers, int layer, double from, double by, bool stops_only = false,
                         const std::string& brought = "");
