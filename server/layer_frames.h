#pragma once
// The arithmetic of a layer's frame: which decks it keys, which frames of a file a picture needs,
// which picture of a cross-fade is dimmed and which picture routes the layer. Portable: the tick on
// the GPU side applies it.
#include <array>
#include <cstdint>
#include <vector>

#include "show/play_state.h"
#include "show/program.h"

// A layer's deck key for one of its picture or preload slots; preload slots may be negative.
int64_t deck_key(int64_t slot, int32_t serial);

// Frames per second of a deck; 25 when its rate is not known.
double deck_rate(uint32_t numerator, uint32_t denominator);

struct FrameSpan {
  int32_t first = 0;     // first frame of the pass
  int32_t end = 1;       // one past the last frame
  int32_t step = 1;      // frames between decoded frames
  int32_t position = 0;  // the frame wanted now, within [first, end)
};

// The frames of a deck that a picture plays. `endless` for live and still decks. In and out frames
// count at media_rate; position_s is seconds into the file.
FrameSpan frame_span(double rate, int32_t frame_count, bool endless, int32_t in_frame,
                     int32_t out_frame, double media_rate, double position_s, double frame_step);

// Of a cross-fade's drawable pictures: `faded` the last with a fade-out weight below 1, `cover` the
// last of the others with opacity below 1; -1 when none.
struct FadePair {
  int faded = -1;
  int cover = -1;
};
FadePair fade_pair(const std::vector<const Picture*>& pictures);

// The picture that gives the first slot its routing: of those not bound for the second slot, the
// most opaque, the later on equal opacity; -1 when none.
int routing_picture(const std::vector<const Picture*>& pictures);
// The last picture bound for the second slot; -1 when none.
int second_routing_picture(const std::vector<const Picture*>& pictures);

// Whether a failed make of a layer's target is told to the client: a layer that cannot get its
// picture tries again every frame, and the operator hears of it once, and again only after a make
// has worked. `told` is the layer's memory of it.
bool tell_target_failure(bool made, bool& told);
