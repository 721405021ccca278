// FidoNet addresses and the outbound names derived from them.
#pragma once

#include <cstdint>
#include <string>

#include "config/configuration.h"

// Exactly four upper-case hexadecimal digits, most significant first.
std::string HexWord(std::uint16_t value);

// The text without any of the characters in the set, the others in order.
std::string RemoveChars(const std::string& text, const std::string& set);

// The node's base path in the outbound for an address text
// (zone:net/node.point@domain, parts optional): OUTBOUND/NNNNnnnn, with a
// zone directory OUTBOUND.ZZZ for other zones and NNNNnnnn.PNT/0000pppp for
// points. A number that cannot be read throws BraxolinError.
std::string NodeToFileName(const TConfiguration& config, const std::string& address);
