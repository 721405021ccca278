/*
 * Runs the stopwatch slots on two hand-set clocks, to show that elapsed time follows the steady
 * one and is cut to whole seconds.
 */
#include <gtest/gtest.h>

#include "platform/stopwatch.h"
#include "support/test_env.h"

namespace {

class StopwatchTest : public ::testing::Test {
 protected:
  StopwatchTest() {
    // Read anew at each call, so a test moves time by changing the field.
    env.steady_clock = [this] { return steady_ms_; };
    env.clock = [this] { return wall_; };
  }
  std::int64_t steady_ms_ = 5'000'000;
  LocalDateTime wall_;
  TestEnv env;
  Stopwatches timers{env};
};

TEST_F(StopwatchTest, ElapsedSecondsTruncate) {
  struct Case {
    std::int64_t after_ms;
    std::int32_t seconds;
  } cases[] = {{0, 0}, {1990, 1}, {2000, 2}, {25LL * 3600 * 1000, 25 * 3600}};
  for (const Case& c : cases) {
    // Restarting the slot drops the time of earlier rows.
    timers.Start(4);
    steady_ms_ += c.after_ms;
    EXPECT_EQ(timers.Elapsed(4), c.seconds) << c.after_ms;
  }
}

// Midnight, a daylight-saving change or the clock set back do not touch a
// running stopwatch: only the steady clock counts.
TEST_F(StopwatchTest, TheTimeOfDayDoesNotCount) {
  wall_.hour = 23;
  wall_.minute = 59;
  wall_.second = 59;
  timers.Start(1);
  // Three steps of 700 ms are 2100 ms, read as 2 seconds.
  for (int hour : {0, 22, 1}) {
    wall_.hour = hour;
    steady_ms_ += 700;
  }
  EXPECT_EQ(timers.Elapsed(1), 2);
}

TEST_F(StopwatchTest, UnstartedSlotCountsFromItsCreation) {
  Stopwatches fresh(env);
  steady_ms_ += 30'000;
  EXPECT_EQ(fresh.Elapsed(7), 30);
}

}  // namespace
