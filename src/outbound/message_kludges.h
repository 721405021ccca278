// The kludge lines of a stored message's text that the netmail scan reads
// (a kludge line begins with the character 01), and the test for text of
// the message's own. Each kludge counts at its first occurrence; names are
// matched with exact letter case. Nothing is returned for a missing kludge.
#pragma once

#include <optional>
#include <string>

// The value of ^AFLAGS: after the name and one separating character, up to
// the end of the line, at most 80 characters.
std::optional<std::string> FlagsKludge(const std::string& text);

// The value of ^ATOPT (the destination point): after the name and one
// character, at most 5 characters, ended by a CR.
std::optional<std::string> ToptKludge(const std::string& text);

// The zone of ^AINTL: after the name and one character, the text before the
// first ":" within the next 80 characters (empty when there is none).
std::optional<std::string> IntlZone(const std::string& text);

// True when more than 3 characters remain after everything up to the last
// 01 character and then up to the next CR is removed (the closing NUL
// counts).
bool HasOwnText(const std::string& text);
