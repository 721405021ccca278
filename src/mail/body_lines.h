// The text part of a text mail: its part header, and the lines of a FidoNet
// message text as they go on the wire.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TMailSession;

// The text without its control characters (codes 0 to 31).
std::string RemoveControlCharacters(std::string_view text);

// Walks a FidoNet message text (lines ended by CR) line by line, as the
// body-line rule cuts it: a line is at most 120 characters (a longer one is
// cut and its rest becomes the next line); a line that begins with code 1 (a
// kludge line) is dropped; every other line loses its control characters; a
// line that is then exactly "." becomes empty, so that it never ends the
// message data on the wire. Text after the last CR is not a line.
class BodyLineCursor {
 public:
  explicit BodyLineCursor(std::string_view text) : text_(text) {}
  // The next line to send; false when the text holds no more lines.
  bool Next(std::string* line);

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t next_cr_ = 0;  // the first CR at or after position_, once found
  bool cr_known_ = false;
};

// "--Message-Boundary-" and the current boundary number.
std::string PartDelimiter(const TMailSession& session);
// The part delimiter, the three text-part lines and an empty line.
void SendTextPartHeader(TMailSession& session);
// Sends the text's lines (see BodyLineCursor) with SendTextLine while
// AbortRun is clear.
void SendBodyLines(TMailSession& session, std::string_view text);

// Sends one line of a text part; a line that is only "." goes as an empty
// line. (SendLine doubles the leading dot of every other data line.)
void SendTextLine(TMailSession& session, const std::string& line);
