// The word rules of configuration lines (also used for message subjects).
// Words are separated by blanks and tabs alike; only the first 254
// characters of a line count; a word keeps at most 80 characters. A path
// (GetPathWord) is taken whole, however long.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kWordLineLimit = 254;
constexpr size_t kMaxWordLength = 80;

// The n-th word (from 1); empty when the line has fewer words or n is 0.
std::string GetWord(const std::string& line, int n);
// The n-th word of the whole line, uncut: a file or directory name.
std::string GetPathWord(const std::string& line, int n);
// The line without the characters of its n-th word (the blanks around stay).
std::string DeleteWord(const std::string& line, int n);
// The text without the blanks and tabs at its start.
std::string StripLeadingBlanks(const std::string& text);
// Removes one trailing separator unless the text is a root ("/" or "X:\").
std::string StripTrailingBackslash(const std::string& text);

// A whole number: decimal with an optional sign, or hexadecimal after "$",
// within 32 bits. Anything else throws "'%s' is not a valid integer value".
std::int32_t ParseConfigNumber(const std::string& word);
