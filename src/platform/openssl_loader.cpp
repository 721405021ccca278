#include "platform/openssl_loader.h"

#include <stdexcept>

#include "platform/env.h"
#include "platform/library_loader.h"

// Defined when the OpenSSL code is linked into the program itself.
extern "C" const OpenSslFunctions* BraxolinOpenSslFunctions() __attribute__((weak));

namespace {

struct LoadedOpenSsl {
  const OpenSslFunctions* functions = nullptr;
  std::string why;
};

LoadedOpenSsl Load() {
  LoadedOpenSsl loaded;
  if (BraxolinOpenSslFunctions != nullptr) {
    loaded.functions = BraxolinOpenSslFunctions();
    return loaded;
  }
  const std::string path = FindProgramLibrary(kOpenSslLibraryName, SystemEnvironment().ProgramDirectory());
  if (path.empty()) {
    loaded.why = std::string(kOpenSslLibraryName) + " is not installed";
    return loaded;
  }
  const auto entry = reinterpret_cast<decltype(&BraxolinOpenSslFunctions)>(
      LoadProgramFunction(path, "BraxolinOpenSslFunctions", &loaded.why));
  if (entry != nullptr) loaded.functions = entry();
  return loaded;
}

}  // namespace

const OpenSslFunctions* LoadOpenSsl(std::string* why) {
  static const LoadedOpenSsl loaded = Load();
  if (loaded.functions == nullptr) *why = loaded.why;
  return loaded.functions;
}

const OpenSslFunctions& OpenSsl() {
  std::string why;
  const OpenSslFunctions* functions = LoadOpenSsl(&why);
  if (functions == nullptr) throw std::runtime_error("Cannot load the TLS and digest code (" + why + ")");
  return *functions;
}

std::array<std::uint8_t, 32> Sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  OpenSsl().sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}
