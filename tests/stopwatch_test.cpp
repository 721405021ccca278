#include <gtest/gtest.h>

#include "platform/stopwatch.h"
#include "support/test_env.h"

namespace {

class StopwatchTest : public ::testing::Test {
 protected:
  StopwatchTest() { env.clock = [this] { return now_; }; }
  void StandAt(int hour, int minute, int second, int millisecond) {
    now_.hour = hour;
    now_.minute = minute;
    now_.second = second;
    now_.millisecond = millisecond;
  }
  LocalDateTime now_;
  TestEnv env;
  Stopwatches timers{env};
};

TEST_F(StopwatchTest, ElapsedSecondsTruncateAndCrossMidnight) {
  struct Case {
    int start[4];
    int end[4];
    std::int32_t seconds;
  } cases[] = {
      {{23, 59, 59, 500}, {0, 0, 0, 700}, 1},   // moved forward by one day
      {{10, 0, 0, 0}, {10, 0, 1, 990}, 1},      // 1.99 s
      {{10, 0, 0, 0}, {10, 0, 2, 0}, 2},        // 2.00 s
      {{10, 0, 0, 0}, {11, 0, 0, 0}, 3600},     // 25 hours later reads as one hour
      {{10, 0, 0, 0}, {9, 59, 59, 0}, 86399},   // clock set back: nearly a day
  };
  for (const Case& c : cases) {
    StandAt(c.start[0], c.start[1], c.start[2], c.start[3]);
    timers.Start(4);
    StandAt(c.end[0], c.end[1], c.end[2], c.end[3]);
    EXPECT_EQ(timers.Elapsed(4), c.seconds);
  }
}

TEST_F(StopwatchTest, UnstartedSlotCountsFromItsCreation) {
  StandAt(8, 0, 0, 0);
  Stopwatches fresh(env);
  StandAt(8, 0, 30, 0);
  EXPECT_EQ(fresh.Elapsed(7), 30);
  EXPECT_EQ(ClockReading(now_), 8 * 360000 + 30 * 100);
}

}  // namespace
