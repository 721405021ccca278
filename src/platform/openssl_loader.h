// OpenSSL's part, braxolin-tls.so, loaded the first time a run needs it
// (see platform/library_loader.h); linked in instead where a program
// carries it (the tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/openssl_library.h"

// The library's functions, loaded once; nullptr, with the reason in `why`,
// when it cannot be had.
const OpenSslFunctions* LoadOpenSsl(std::string* why);

// The same, or std::runtime_error naming what is missing: for the callers
// that cannot go on without it.
const OpenSslFunctions& OpenSsl();

// The SHA-256 digest of the bytes (through OpenSsl()).
std::array<std::uint8_t, 32> Sha256(std::string_view bytes);
