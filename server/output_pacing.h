#pragma once
// The pacing arithmetic of the outputs: which rate the first output's screen lets the engine keep
// and the line that says so, and when a slower network output is due for its next frame.
#include <cstdint>
#include <string>

struct FirstOutputPace {
  double effective_rate = 0.0;  // frames per second the engine makes
  double refresh_hz = 60.0;     // the screen's rate as used (60 when it is not known)
  std::string text;             // the pace line for the log
};

// The pace of a window first output: `request` is the composition rate asked for (0: the screen
// paces), `refresh_hz` the screen's rate (taken as 60 when not above 1), `counted` whether its
// refreshes can be counted.
FirstOutputPace first_output_pace(double request, double refresh_hz, bool counted);

// For an output that shares frames over the network at its own rate: true when a frame is due now,
// moving `next_send` on by one period; false when this tick is to be skipped. Outputs presented in
// step with the engine, and outputs at least as fast as a requested composition rate, are always due.
bool network_frame_due(double& next_send, double now, double output_hz, uint8_t sync_interval,
                       double composition_rate, double effective_rate);

// What the tick does with one output in a frame.
struct OutputTurnFacts {
  bool network = false;           // shares frames at its own rate (NDI)
  bool hidden = false;            // the outputs are hidden; network outputs keep running
  bool due = true;                // a network output's frame is due (network_frame_due)
  bool freeze_requested = false;  // this frame becomes the frozen one
  bool freezes = false;           // the output holds its picture while the show is frozen
  bool recorded = false;          // the running recording reads this output's picture
};
struct OutputTurn {
  bool hold = false;    // draw the picture it holds while frozen
  bool render = false;  // draw its own picture
  bool send = false;    // hand that picture to its sender
};
// The frozen picture is taken in the freeze's frame whatever the output's rate and whether it is
// hidden, and a recorded output is drawn in every frame the recording may write; a network output
// still sends only when its own rate says so.
OutputTurn output_turn(const OutputTurnFacts& facts);
