// Standard base64 (RFC 2045 alphabet, "=" padding) of a whole text, on one
// line: what SMTP AUTH sends.
#pragma once

#include <string>

std::string EncodeBase64(const std::string& bytes);
