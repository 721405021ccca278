// Where a composed mail goes, line by line: the SMTP session's message data,
// or a file. Composition knows the mail's lines; only the writer knows how
// they travel (dot-stuffing and the write buffer belong to SMTP alone).
#pragma once

#include <string_view>

#include "platform/stop_token.h"

class MessageWriter {
 public:
  virtual ~MessageWriter() = default;
  // One line of the mail, without its line end.
  virtual void Line(std::string_view text) = 0;
  // True once the mail can no longer reach its destination (a write failed,
  // the connection timed out): composing may stop early.
  virtual bool Failed() const = 0;

  // Composing stops early once this holds: the writer failed, or the run it
  // writes for was asked to stop.
  bool Halted() const { return Failed() || (stop_ != nullptr && stop_->Requested()); }
  // The stop token of the run the mail is written for.
  void WatchStop(const StopToken& stop) { stop_ = &stop; }
  // That token; none when the writer watches no run.
  const StopToken* WatchedStop() const { return stop_; }

 private:
  const StopToken* stop_ = nullptr;
};
