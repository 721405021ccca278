/*
 * Checks the status fields and the closing speed line that come from reporting a file's bytes,
 * with a clock moved by hand. The tests set the size of the run in the list and the bytes sent
 * earlier in the progress record, then start a file, step the clock and report blocks. Byte counts
 * add up at every update, while the shown texts change at most once a second. Ending a file adds
 * its bytes to the run's total and clears the fields of the file.
 */
#include "delivery/progress.h"

#include <gtest/gtest.h>

#include "app/console_frontend.h"
#include "platform/stopwatch.h"
#include "support/mail_fixture.h"

namespace {

class ProgressTest : public ::testing::Test, public MailFixture {
 protected:
  ProgressTest() { session->Timers.Start(3); }  // the delivery began

  std::string Shown(Field field) const { return front.FieldText(field); }

  ManualClock clock{env};
  // Refers to the session's own record, so values a test sets here are the ones the progress
  // functions work with.
  TDeliveryProgress& d = session->Delivery.Progress;
};

TEST_F(ProgressTest, FirstBlockShowsBytesAndPercentages) {
  list.TransferBytes = 400;
  d.BytesSentBefore = 100;
  StartFileProgress(d, "NODELIST.ZIP", 200);
  EXPECT_EQ(Shown(Field::kFileName), "NODELIST.ZIP");
  EXPECT_EQ(Shown(Field::kFileSize), "200");
  // Percentages are cut, not rounded: 57 of 200 is 28.5, shown as 28%, and 100 + 57 = 157 of 400
  // is 39.25, shown as 39%.
  UpdateFileProgress(d, 57);
  EXPECT_EQ(Shown(Field::kFileBytesSent), "57");
  EXPECT_EQ(Shown(Field::kFilePercent), "28%");
  EXPECT_EQ(Shown(Field::kTotalBytesSent), "157");
  EXPECT_EQ(Shown(Field::kTotalPercent), "39%");
  // Within the same second the fields stay as they are.
  UpdateFileProgress(d, 57);
  EXPECT_EQ(Shown(Field::kFileBytesSent), "57");
  // The second block is counted at once, 57 + 57, although the field still shows 57.
  EXPECT_EQ(d.FileSent, 114);
  EXPECT_EQ(Shown(Field::kFileSpeed), "");
}

TEST_F(ProgressTest, EstimatesOncePerSecond) {
  list.TransferBytes = 300000;
  d.BytesSentBefore = 50000;
  clock.Advance(3000);  // the delivery has run 3 s before this file
  StartFileProgress(d, "F", 100000);
  clock.Advance(2000);
  UpdateFileProgress(d, 20000);
  EXPECT_EQ(Shown(Field::kFileSpeed), "10000");
  EXPECT_EQ(Shown(Field::kFileSecondsLeft), "8");  // 100000 div 10000 - 2
  EXPECT_EQ(Shown(Field::kTotalSpeed), "10000");
  // 70000 bytes in 5 s of the delivery: 14000 a second; 300000 div 14000 - 5.
  EXPECT_EQ(Shown(Field::kTotalSecondsLeft), "16");

  // As if two earlier files had averaged 3000 a second. The total speed is then the mean of that
  // average and the current file's speed.
  d.SpeedSum = 6000;
  d.SpeedCount = 2;
  clock.Advance(1000);
  // 20000 + 10000 bytes in 3 seconds keep the file's speed at 10000.
  UpdateFileProgress(d, 10000);
  EXPECT_EQ(Shown(Field::kFileSpeed), "10000");
  EXPECT_EQ(Shown(Field::kTotalSpeed), "6500");  // (6000 div 2 + 10000) div 2
}

TEST_F(ProgressTest, EstimateOutOfRangeKeepsTheLastText) {
  list.TransferBytes = 2000000000;
  StartFileProgress(d, "HUGE", 2000000000);
  clock.Advance(1000);
  UpdateFileProgress(d, 100);  // 100 a second: 20000000 s left, not shown
  EXPECT_EQ(Shown(Field::kFileSecondsLeft), "");
  EXPECT_EQ(Shown(Field::kFileSpeed), "");
  EXPECT_EQ(Shown(Field::kTotalSecondsLeft), "");
  EXPECT_EQ(Shown(Field::kFilePercent), "0%");
  clock.Advance(1000);
  // Brings the file to 1999999900 bytes. Times 100 that is far beyond 32 bits, and the quotient
  // 99.99 is cut to 99.
  UpdateFileProgress(d, 1999999800);
  EXPECT_EQ(Shown(Field::kFilePercent), "99%");  // no overflow of the product
  EXPECT_EQ(Shown(Field::kTotalPercent), "99%");
}

TEST_F(ProgressTest, SpeedLineAfterAMillionBytesInHundredSeconds) {
  list.TransferBytes = 1000000;
  StartFileProgress(d, "BIG", 1000000);
  for (int i = 0; i < 100; ++i) {
    clock.Advance(1000);
    UpdateFileProgress(d, 10000);
  }
  EndFileProgress(d);
  EXPECT_TRUE(front.HasLine("-- Speed was 10000 characters per second (CPS)")) << front.Joined();
  // The finished file enters the average as one speed: 1000000 bytes in 100 seconds.
  EXPECT_EQ(d.SpeedSum, 10000);
  EXPECT_EQ(d.SpeedCount, 1);
  EXPECT_EQ(d.BytesSentBefore, 1000000);
  EXPECT_EQ(Shown(Field::kTotalBytesSent), "1000000");
  EXPECT_EQ(Shown(Field::kTotalPercent), "100%");
  for (Field field : {Field::kFileName, Field::kFilePercent, Field::kFileBytesSent, Field::kFileSize,
                      Field::kFileSecondsLeft, Field::kFileSpeed}) {
    EXPECT_EQ(Shown(field), "") << StatusLabel(field);
  }
}

TEST_F(ProgressTest, FileWithinTheFirstSecondHasNoSpeed) {
  StartFileProgress(d, "SMALL", 58);
  UpdateFileProgress(d, 58);
  // 900 ms is less than a whole second, so there is no speed to print or to add to the average.
  clock.Advance(900);
  EndFileProgress(d);
  EXPECT_TRUE(front.lines.empty()) << front.Joined();
  EXPECT_EQ(d.SpeedCount, 0);
  // TransferBytes 0: no percentage of the run.
  EXPECT_EQ(Shown(Field::kTotalPercent), "");
  EXPECT_EQ(Shown(Field::kTotalBytesSent), "58");
}

TEST_F(ProgressTest, TextMailProgressIsOneShot) {
  list.TransferBytes = 1000;
  d.BytesSentBefore = 250;
  ShowTextMailProgress(d, "1.MSG", 250);
  EXPECT_EQ(Shown(Field::kFileName), "1.MSG");
  EXPECT_EQ(Shown(Field::kFileSize), "250");
  EXPECT_EQ(Shown(Field::kFileBytesSent), "250");
  EXPECT_EQ(Shown(Field::kFilePercent), "100%");
  // The mail's 250 bytes are added to the 250 sent before, giving 500 of 1000, or 50%.
  EXPECT_EQ(Shown(Field::kTotalBytesSent), "500");
  EXPECT_EQ(Shown(Field::kTotalPercent), "50%");
  EXPECT_EQ(d.BytesSentBefore, 500);
  // Clears the fields of the file only; the run's percentage stays.
  ClearFileProgress(d);
  EXPECT_EQ(Shown(Field::kFileName), "");
  EXPECT_EQ(Shown(Field::kFilePercent), "");
  EXPECT_EQ(Shown(Field::kTotalPercent), "50%");
}

}  // namespace
