// The progress fields of the window while mails go out, and the speed of
// each attachment. Speeds count the bytes of the file, not the base64
// characters on the wire.
#pragma once

#include <cstdint>
#include <string>

class FrontEnd;
class Log;
class Stopwatches;
class TSendList;

// What one delivery's progress is shown on (the front end's fields, the
// log's speed lines), timed with (the stopwatches' file and delivery slots)
// and measured against (the send list's totals), and its counters.
struct TDeliveryProgress {
  TDeliveryProgress(FrontEnd& front, Log& log, Stopwatches& timers, const TSendList& list)
      : Front(front), RunLog(log), Timers(timers), List(list) {}

  FrontEnd& Front;
  Log& RunLog;
  Stopwatches& Timers;
  const TSendList& List;

  // The recipients the delivery's mails went to so far (FilesSent).
  std::uint16_t RecipientCount = 0;
  std::int32_t BytesSentBefore = 0;
  std::int32_t SpeedSum = 0;
  std::int32_t SpeedCount = 0;

  // One attachment transfer: the file's size, the bytes sent, the second
  // last shown, the speed.
  std::int32_t FileSize = 0;
  std::int32_t FileSent = 0;
  std::int32_t LastShown = -1;
  std::int32_t Speed = 0;
};

// The totals of a whole delivery, whatever carries it. Start shows the
// list's file count and bytes and starts the delivery's stopwatch; the
// seconds count from there; the total speed line ("-- Total speed for N
// files was C CPS") comes only when some file took a second or more; the
// totals' fields are emptied at the end.
void StartDeliveryProgress(TDeliveryProgress& progress);
std::int32_t DeliverySeconds(TDeliveryProgress& progress);
void LogTotalSpeed(TDeliveryProgress& progress);
void ClearDeliveryTotals(TDeliveryProgress& progress);
// The list's transfer bytes again, after they changed (a stored message
// replaced by the packet made from it).
void ShowTransferBytes(TDeliveryProgress& progress);
// More recipients took a mail: FilesSent counts them.
void CountRecipients(TDeliveryProgress& progress, std::size_t count);

// The one-shot progress of a text mail of `file_size` bytes, shown once
// before its body lines.
void ShowTextMailProgress(TDeliveryProgress& progress, const std::string& file_name, std::int32_t file_size);
// Clears CurrentFilename, CurrentPercent, CurrentProgress and CurrentFileSize.
void ClearFileProgress(TDeliveryProgress& progress);

// The progress of an attachment of `file_size` bytes: started after its
// header lines, updated after every block read and sent, ended after the
// last block (which logs the speed when the file took a second or more).
void StartFileProgress(TDeliveryProgress& progress, const std::string& file_name, std::int32_t file_size);
void UpdateFileProgress(TDeliveryProgress& progress, std::int32_t bytes_read);
void EndFileProgress(TDeliveryProgress& progress);
