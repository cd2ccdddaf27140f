#pragma once
// A layer's sound from now on, as the mixer renders it ahead of engine time.
// Voice times and the plan's black and end times are on the layer's play clock (engine time minus
// the layer's accumulated pause time); only PauseSpan::from and the paused_at members are engine time.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// One sound of one PlayState.
struct AudioVoice {
  int64_t serial = 0;            // the PlayState the voice comes from
  std::string source;            // a media file whose own sound track plays; empty: none
  std::string second_source;     // a WAV path or a "live:" sound name; empty: none
  double second_offset = 0.0;    // second source position = position in the loop (or since start) - this
  double gain = 1.0;             // linear gain of `source`
  double sound_offset = 0.0;     // source position = in_point + position in the loop - this
  double second_gain = 1.0;      // linear gain of `second_source`
  double start = 0.0;            // play clock: the first loop starts here
  double in_point = 0.0;         // file position of `source` at the start of each loop
  double loop_length = 0.0;      // seconds; 0 or less: silent
  int32_t loops = 1;             // 0 or less: loops for ever
  double until = std::numeric_limits<double>::infinity();  // play clock: silent from here on
  bool continues = false;        // second source runs on past the loop ends and the last loop
  double fade_in_start = 0.0;
  double fade_in_seconds = 0.0;  // 0: no fade-in
  double fade_out_start = std::numeric_limits<double>::infinity();
  double fade_out_seconds = 0.0; // 0: no fade-out
};

// From engine time `from` on, how the layer's play clock runs.
struct PauseSpan {
  double from = -std::numeric_limits<double>::infinity();
  bool paused = false;           // the layer sounds nothing in this span
  double clock_offset = 0.0;     // play clock = engine time - clock_offset while not paused
  double paused_at = 0.0;        // engine time the pause began
};

// Everything one layer will sound from now on.
struct AudioPlan {
  std::vector<AudioVoice> voices;  // in the order they were added
  std::vector<PauseSpan> pauses;   // ascending `from`; the first starts at -infinity
  bool paused = false;
  double clock_offset = 0.0;
  double paused_at = 0.0;
  bool to_black = false;           // fades to silence from black_start over black_seconds
  double black_start = 0.0;
  double black_seconds = 0.0;
  double end = std::numeric_limits<double>::infinity();  // play clock: nothing sounds from here on
};
