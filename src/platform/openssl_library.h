// The entry point of braxolin-tls.so: what the program does with OpenSSL
// (TLS, SHA-256, decoding base64), in a library of its own that is loaded
// the first time a run needs one of them (platform/openssl_loader.h), so
// that a receive, --help and --version load no OpenSSL.
#pragma once

#include <cstddef>

#include "platform/tls_session.h"

struct OpenSslFunctions {
  // A new TLS client, which the caller owns.
  TlsSession* (*new_tls_session)();
  // The 32-byte SHA-256 digest of the bytes.
  void (*sha256)(const unsigned char* data, std::size_t size, unsigned char* digest);
  // Decodes whole groups of base64 (as EVP_DecodeBlock): the bytes written
  // to `out`, padding counted, or -1 for text that is not base64.
  int (*decode_base64)(unsigned char* out, const unsigned char* text, int length);
};

extern "C" const OpenSslFunctions* BraxolinOpenSslFunctions();

constexpr const char kOpenSslLibraryName[] = "braxolin-tls.so";
