// The text part of an e-mail and the lines of a FidoNet message text in it.
#pragma once

#include <string>
#include <string_view>

struct TMailSession;

// Lines of a FidoNet message text are cut after this many characters.
constexpr size_t kBodyLineLimit = 120;

// "--Message-Boundary-" and the current boundary number.
std::string PartDelimiter(const TMailSession& session);

// The part delimiter, the three lines of the plain-text part and an empty line.
void SendTextPartHeader(TMailSession& session);

// Sends a FidoNet message text (lines ended by CR; the caller has appended
// one CR) line by line: lines are cut after 120 characters, kludge lines
// (code 1 first) are dropped, control characters are removed. Stops when
// AbortRun is set.
void SendBodyLines(TMailSession& session, const std::string& text);

// Sends one line of a text part. A line that is only "." goes as an empty
// line; a line that begins with "." and has more text goes with the dot
// doubled, so that the server does not take it for the end of the data or
// strip its first character.
void SendTextLine(TMailSession& session, const std::string& line);

// The text without the control characters (codes 0 to 31).
std::string RemoveControlCharacters(std::string_view text);
