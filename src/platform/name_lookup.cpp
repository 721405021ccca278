#include "platform/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

namespace {

// Runs `work` on a detached thread that holds its own share of the result.
LookupHandle StartLookup(std::function<void(LookupResult&)> work) {
  auto result = std::make_shared<LookupResult>();
  try {
    std::thread([result, work = std::move(work)] {
      work(*result);
      result->done.store(true, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return result;
}

}  // namespace

LookupHandle StartHostLookup(const std::string& name, HostResolver resolver) {
  return StartLookup([name, resolver = std::move(resolver)](LookupResult& result) {
    result.error = resolver(name, result.addresses);
  });
}

LookupHandle StartCanonicalNameLookup(const std::string& name, CanonicalNameResolver resolver) {
  return StartLookup([name, resolver = std::move(resolver)](LookupResult& result) {
    result.error = resolver(name, result.canonical_name);
  });
}

LookupHandle StartServiceLookup(const std::string& service, const std::string& protocol) {
  return StartLookup([service, protocol](LookupResult& result) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    getservbyname_r(service.c_str(), protocol.c_str(), &entry, buffer, sizeof buffer, &found);
    if (found == nullptr) {
      result.error = ENOENT;
    } else {
      result.port = ntohs(static_cast<std::uint16_t>(found->s_port));
    }
  });
}

