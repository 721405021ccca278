// File names for the inbound: what an attachment's name is reduced to, and
// the names tried in turn when one is taken.
#pragma once

#include <cstdint>
#include <string>

// The last path component ("/" and "\" both separate), without control
// characters, leading dots and blanks, and trailing blanks, cut to at most
// kMaxInboundName bytes (keeping the extension and whole UTF-8 characters).
// Empty when nothing is left.
constexpr std::size_t kMaxInboundName = 200;
std::string SanitiseInboundName(const std::string& name);

// A name for an attachment that has none left: eight hexadecimal digits made
// from the number, and ".BIN".
std::string GeneratedInboundName(std::uint32_t number);

// The n-th name to try for `name` (n = 0 is the name itself). First the last
// character of the extension is counted up, as FidoNet mailers number their
// bundles: digits up to 9, then letters up to Z (in the extension's letter
// case); then "-1", "-2", ... is added before the extension. A name without
// an extension, or whose last character is neither a digit nor a letter,
// goes straight to the counter.
std::string NthInboundName(const std::string& name, unsigned n);
