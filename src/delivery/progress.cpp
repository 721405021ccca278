#include "delivery/progress.h"

#include <algorithm>
#include <limits>

#include "outbound/send_list.h"
#include "platform/frontend.h"
#include "platform/log.h"
#include "platform/stopwatch.h"

namespace {

// Estimates of this many seconds or more are not shown.
constexpr std::int64_t kSecondsLeftLimit = 9999;

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// Products with 100 are formed in 64 bits, so no byte count overflows them.
std::string Percent(std::int64_t part, std::int64_t whole) { return std::to_string(part * 100 / whole) + "%"; }

void Show(TDeliveryProgress& progress, Field field, std::int64_t value) {
  progress.Front.SetField(field, std::to_string(value));
}

void Clear(TDeliveryProgress& progress, Field field) { progress.Front.SetField(field, ""); }

void ShowTotals(TDeliveryProgress& progress, std::int64_t bytes_sent) {
  Show(progress, Field::kTotalBytesSent, bytes_sent);
  if (progress.List.TransferBytes > 0) {
    progress.Front.SetField(Field::kTotalPercent, Percent(bytes_sent, progress.List.TransferBytes));
  }
}

void ShowEstimates(TDeliveryProgress& progress, std::int32_t file_seconds) {
  progress.Speed = progress.FileSent / file_seconds;
  if (progress.Speed > 0) {
    const std::int64_t left = std::int64_t{progress.FileSize} / progress.Speed - file_seconds;
    if (left >= 0 && left < kSecondsLeftLimit) {
      Show(progress, Field::kFileSecondsLeft, left);
      Show(progress, Field::kFileSpeed, progress.Speed);
      const std::int64_t total_cps =
          progress.SpeedCount == 0 ? progress.Speed : (progress.SpeedSum / progress.SpeedCount + progress.Speed) / 2;
      Show(progress, Field::kTotalSpeed, total_cps);
    }
  }
  // Slot 3 runs since the delivery began, before slot 2 was started.
  const std::int32_t run_seconds = progress.Timers.Elapsed(kDeliverySlot);
  if (run_seconds <= 0) return;
  const std::int64_t rate = (std::int64_t{progress.BytesSentBefore} + progress.FileSent) / run_seconds;
  if (rate > 0) {
    const std::int64_t left = progress.List.TransferBytes / rate - run_seconds;
    if (left >= 0 && left < kSecondsLeftLimit) Show(progress, Field::kTotalSecondsLeft, left);
  } else {
    Clear(progress, Field::kTotalSecondsLeft);
  }
}

}  // namespace

void ShowTextMailProgress(TDeliveryProgress& progress, const std::string& file_name, std::int32_t file_size) {
  progress.FileSize = file_size;
  progress.Front.SetField(Field::kFileName, file_name);
  Show(progress, Field::kFileSize, progress.FileSize);
  const std::int64_t total = std::int64_t{progress.BytesSentBefore} + progress.FileSize;
  Show(progress, Field::kTotalBytesSent, total);
  Show(progress, Field::kFileBytesSent, progress.FileSize);
  if (progress.FileSize > 0) {
    progress.Front.SetField(Field::kFilePercent, Percent(progress.FileSize, progress.FileSize));
  }
  if (progress.List.TransferBytes > 0) {
    progress.Front.SetField(Field::kTotalPercent, Percent(total, progress.List.TransferBytes));
  }
  progress.BytesSentBefore = ClampToInt32(total);
}

void ClearFileProgress(TDeliveryProgress& progress) {
  Clear(progress, Field::kFileName);
  Clear(progress, Field::kFilePercent);
  Clear(progress, Field::kFileBytesSent);
  Clear(progress, Field::kFileSize);
}

void StartFileProgress(TDeliveryProgress& progress, const std::string& file_name, std::int32_t file_size) {
  progress.FileSize = file_size;
  progress.FileSent = 0;
  progress.Front.SetField(Field::kFileName, file_name);
  Show(progress, Field::kFileSize, progress.FileSize);
  progress.Timers.Start(kFileSlot);
  progress.LastShown = -1;
  progress.Speed = 0;
}

void UpdateFileProgress(TDeliveryProgress& progress, std::int32_t bytes_read) {
  progress.FileSent = ClampToInt32(std::int64_t{progress.FileSent} + bytes_read);
  const std::int32_t file_seconds = progress.Timers.Elapsed(kFileSlot);
  // The fields change at most once per second, and always after the first block.
  if (file_seconds == progress.LastShown) return;
  progress.LastShown = file_seconds;
  ShowTotals(progress, std::int64_t{progress.BytesSentBefore} + progress.FileSent);
  Show(progress, Field::kFileBytesSent, progress.FileSent);
  if (progress.FileSize > 0) {
    progress.Front.SetField(Field::kFilePercent, Percent(progress.FileSent, progress.FileSize));
  }
  if (file_seconds > 0) ShowEstimates(progress, file_seconds);
}

void EndFileProgress(TDeliveryProgress& progress) {
  progress.BytesSentBefore = ClampToInt32(std::int64_t{progress.BytesSentBefore} + progress.FileSent);
  const std::int32_t file_seconds = progress.Timers.Elapsed(kFileSlot);
  if (file_seconds > 0) progress.Speed = progress.FileSent / file_seconds;
  if (progress.Speed > 0) {
    progress.RunLog.Line("-- Speed was " + std::to_string(progress.Speed) + " characters per second (CPS)");
    progress.SpeedSum = ClampToInt32(std::int64_t{progress.SpeedSum} + progress.Speed);
    ++progress.SpeedCount;
  }
  ShowTotals(progress, progress.BytesSentBefore);
  for (Field field : {Field::kFileName, Field::kFilePercent, Field::kFileBytesSent, Field::kFileSize,
                      Field::kFileSecondsLeft, Field::kFileSpeed}) {
    Clear(progress, field);
  }
}

void StartDeliveryProgress(TDeliveryProgress& progress) {
  progress.RecipientCount = 0;
  ShowTransferBytes(progress);
  progress.Front.SetField(Field::kTotalFiles, std::to_string(progress.List.Count()));
  progress.BytesSentBefore = 0;
  progress.Timers.Start(kDeliverySlot);
  progress.SpeedSum = 0;
  progress.SpeedCount = 0;
}

void ShowTransferBytes(TDeliveryProgress& progress) {
  progress.Front.SetField(Field::kTotalBytes, std::to_string(progress.List.TransferBytes));
}

void CountRecipients(TDeliveryProgress& progress, std::size_t count) {
  progress.RecipientCount = static_cast<std::uint16_t>(progress.RecipientCount + count);
  progress.Front.SetField(Field::kFilesSent, std::to_string(progress.RecipientCount));
}

std::int32_t DeliverySeconds(TDeliveryProgress& progress) { return progress.Timers.Elapsed(kDeliverySlot); }

void LogTotalSpeed(TDeliveryProgress& progress) {
  if (progress.SpeedCount == 0) return;
  progress.RunLog.Line("-- Total speed for " + std::to_string(progress.SpeedCount) + " files was " +
                       std::to_string(progress.SpeedSum / progress.SpeedCount) + " CPS");
}

void ClearDeliveryTotals(TDeliveryProgress& progress) {
  Clear(progress, Field::kTotalSpeed);
  Clear(progress, Field::kTotalSecondsLeft);
}
