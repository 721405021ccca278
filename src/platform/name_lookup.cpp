#include "platform/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::mutex ResolverMutex;
HostResolver ReplacementResolver;

int ResolveWithSystem(const std::string& name, std::vector<NetAddress>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    addresses.emplace_back(entry->ai_addr, entry->ai_addrlen);
  }
  freeaddrinfo(found);
  return addresses.empty() ? EAI_NODATA : 0;
}

HostResolver CurrentResolver() {
  std::lock_guard<std::mutex> lock(ResolverMutex);
  if (ReplacementResolver) return ReplacementResolver;
  return ResolveWithSystem;
}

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

LookupHandle StartHostLookup(const std::string& name) {
  return StartLookup([name, resolver = CurrentResolver()](LookupResult& result) {
    result.error = resolver(name, result.addresses);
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

void SetHostResolver(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex);
  ReplacementResolver = std::move(resolver);
}
