/*
 * Feeds a hand-made frame with explicit times to TickBreakdown, then reads the sums of its nested
 * phases directly or closes frames with end_frame until a report line comes out.
 */
#include "server/tick_breakdown.h"

#include <gtest/gtest.h>

namespace {

// Two frames of 10 ms: step 6 takes 4 ms of which the upload 1 ms and the layer passes 2 ms.
void frame(TickBreakdown& b, double t) {
  b.begin(TickPhase::pacing, t);
  b.end(t + 0.002);
  b.begin(TickPhase::frames, t + 0.002);
  b.begin(TickPhase::upload, t + 0.0025);
  b.end(t + 0.0035);
  b.begin(TickPhase::layer_passes, t + 0.004);
  b.end(t + 0.006);
  // Closes the outer phase, which resumed after each inner end. Its own time is 0.5 ms before the
  // upload and 0.5 ms between the two inner phases, 1 ms together.
  b.end(t + 0.006);
}

TEST(TickBreakdown, InnerPhasesCountOnlyForThemselves) {
  TickBreakdown b(1.0);
  frame(b, 0.0);
  EXPECT_NEAR(b.seconds(TickPhase::frames), 0.001, 1e-9);
  EXPECT_NEAR(b.seconds(TickPhase::upload), 0.001, 1e-9);
  EXPECT_NEAR(b.seconds(TickPhase::layer_passes), 0.002, 1e-9);
  EXPECT_NEAR(b.seconds(TickPhase::pacing), 0.002, 1e-9);
  // An end without a begin changes nothing.
  b.end(5.0);
  EXPECT_NEAR(b.seconds(TickPhase::frames), 0.001, 1e-9);
}

TEST(TickBreakdown, ReportsMillisecondsAFrameOncePerPeriodAndStartsAgain) {
  TickBreakdown b(0.02);
  frame(b, 0.0);
  EXPECT_EQ(b.end_frame(0.010), "");
  frame(b, 0.010);
  // The other figure is what the phases leave of a frame: 10 ms less 2 of pacing and 4 of step 6.
  EXPECT_EQ(b.end_frame(0.020),
            "tick breakdown: 2 frames in 0.02 s, ms a frame: playback 0.00, frames 1.00, upload 1.00, layer passes "
            "2.00, composition 0.00, outputs 0.00, read-backs 0.00, present 0.00, pacing 2.00, other 4.00");
  EXPECT_EQ(b.seconds(TickPhase::upload), 0.0);
  frame(b, 0.020);
  EXPECT_EQ(b.end_frame(0.030), "");
  frame(b, 0.030);
  EXPECT_NE(b.end_frame(0.040).find("2 frames in 0.02 s"), std::string::npos);
}

}  // namespace
