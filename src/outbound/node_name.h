// FidoNet addresses and the outbound names derived from them.
#pragma once

#include <cstdint>
#include <string>

// Exactly four upper-case hexadecimal digits, most significant first.
std::string HexWord(std::uint16_t value);

// The text without any of the characters in the set, the others in order.
std::string RemoveChars(const std::string& text, const std::string& set);
