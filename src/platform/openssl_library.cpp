#include "platform/openssl_library.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/openssl_tls.h"

namespace {

void Sha256Of(const unsigned char* data, std::size_t size, unsigned char* digest) { SHA256(data, size, digest); }

int DecodeBase64Block(unsigned char* out, const unsigned char* text, int length) {
  return EVP_DecodeBlock(out, text, length);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OpenSslFunctions* BraxolinOpenSslFunctions() {
  static const OpenSslFunctions functions{NewOpenSslTlsSession, Sha256Of, DecodeBase64Block};
  return &functions;
}
