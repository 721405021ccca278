#include "platform/env.h"

#include <limits.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/hex_text.h"

namespace {

// Re-seeded from the high-resolution clock before every draw, so that two
// programs started in the same second still draw different numbers.
std::uint32_t DrawBelow(std::uint32_t limit) {
  static std::mutex mutex;
  static std::mt19937 generator;
  std::lock_guard<std::mutex> lock(mutex);
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  // Folds the upper half of the tick count into the lower, since the generator uses only 32 bits
  // of a seed.
  generator.seed(static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32)));
  // Both bounds are inclusive: a limit of 6 gives 0 to 5. A limit of 0 would wrap to 4294967295,
  // hence the rule that it is above 0.
  return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(generator);
}

}  // namespace

LocalDateTime SystemEnv::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Taken from the same reading as the seconds, so the two belong together: a count of
  // 1700000000123 leaves 123.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  LocalDateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  result.millisecond = static_cast<int>(millis);
  // tm_gmtoff is in seconds: 19800 becomes 330, which is 5 hours 30 minutes east.
  result.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return result;
}

std::int64_t SystemEnv::SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int SystemEnv::Poll(pollfd* watch, nfds_t count, int timeout_ms) { return poll(watch, count, timeout_ms); }

std::uint32_t SystemEnv::RandomBelow(std::uint32_t limit) { return DrawBelow(limit); }

std::string SystemEnv::RandomPacketName() {
  std::uint32_t digits = 0;
  for (int i = 0; i < 8; ++i) digits = digits << 4 | DrawBelow(16);
  return UpperHex(digits, 8) + ".PKT";
}

std::string SystemEnv::ProgramDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "./";
  const std::string program(buffer, static_cast<size_t>(length));
  return program.substr(0, program.find_last_of('/') + 1);
}

namespace {

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  std::string directory = buffer;
  if (directory.back() != '/') directory += '/';
  return directory;
}

// Read once, before main() runs.
const std::string start_directory = CurrentDirectory();

}  // namespace

std::string SystemEnv::StartDirectory() { return start_directory; }

std::string SystemEnv::Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

namespace {

int ResolveWithSystem(const std::string& name, std::vector<NetAddress>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, each address could come back once for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    addresses.emplace_back(entry->ai_addr, entry->ai_addrlen);
  }
  freeaddrinfo(found);
  // This tests the whole vector, so the caller has to hand it in empty for the error to show.
  return addresses.empty() ? EAI_NODATA : 0;
}

int CanonicalNameFromSystem(const std::string& name, std::string& canonical) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  // Only the first entry carries the canonical name.
  if (found->ai_canonname != nullptr) canonical = found->ai_canonname;
  freeaddrinfo(found);
  return canonical.empty() ? EAI_NONAME : 0;
}

}  // namespace

HostResolver SystemEnv::Resolver() { return ResolveWithSystem; }

CanonicalNameResolver SystemEnv::CanonicalNames() { return CanonicalNameFromSystem; }

Env& SystemEnvironment() {
  static SystemEnv env;
  return env;
}
