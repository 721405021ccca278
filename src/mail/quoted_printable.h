// Quoted-printable (RFC 2045) for text parts beyond ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One line of text as quoted-printable lines of at most 76 characters, all
// but the last ending in a soft line break ("="). A dot that would begin a
// line is encoded too, so that no line can look like the end of the data.
void AppendQuotedPrintable(std::string_view line, std::vector<std::string>& out);
