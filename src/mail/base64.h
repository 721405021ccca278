// Base64 lines of the file attachments: 57 bytes of the file make one line of
// 76 characters.
#pragma once

#include <cstdint>
#include <string>

constexpr int kBase64LineBytes = 57;

// One line of base64 text for `count` bytes (0 to 57), padded with "=" to a
// multiple of four characters. Zero bytes give an empty line.
std::string EncodeBase64Line(const std::uint8_t* bytes, int count);

// The same, written into `line` (its previous text is replaced), so that a
// long attachment reuses one buffer.
void EncodeBase64LineInto(const std::uint8_t* bytes, int count, std::string& line);
