// Numbers written as fixed-width upper-case hexadecimal, as FidoNet names and
// the headers of file mails use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lowest `digits` hexadecimal digits of `value` (at most eight), upper
// case, with leading zeros.
std::string UpperHex(std::uint32_t value, std::size_t digits);
