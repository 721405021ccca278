// Env: what a run takes from its surroundings that tests need to control,
// handed in to every step that uses it: the wall clock, the steady clock,
// random numbers and names, the program's directory and the host-name
// resolvers. SystemEnv is the
// real machine; a test derives from it and replaces what it needs.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/name_lookup.h"

class Env {
 public:
  virtual ~Env() = default;

  // The local date and time.
  virtual LocalDateTime Now() = 0;
  // A clock that never jumps: milliseconds since some fixed moment.
  virtual std::int64_t SteadyMilliseconds() = 0;
  // poll(2): blocks until a descriptor is ready or `timeout_ms` of the
  // steady clock have passed (-1: no limit). Every wait of a run comes here.
  virtual int Poll(pollfd* watch, nfds_t count, int timeout_ms) = 0;

  // A whole number from 0 up to, not including, `limit` (limit > 0).
  virtual std::uint32_t RandomBelow(std::uint32_t limit) = 0;
  // Eight random upper-case hexadecimal digits and ".PKT".
  virtual std::string RandomPacketName() = 0;

  // The directory of the program file, ending in "/".
  virtual std::string ProgramDirectory() = 0;
  // The system-wide configuration directory, ending in "/".
  virtual std::string SystemConfigDirectory() = 0;
  // The working directory the program was started in, ending in "/".
  virtual std::string StartDirectory() = 0;
  // An environment variable's value; empty when it is not set.
  virtual std::string Variable(const std::string& name) = 0;

  // The resolver for host lookups. It runs on a lookup's helper thread and
  // may outlive the run that started it, so it holds everything it uses.
  virtual HostResolver Resolver() = 0;
  // The resolver for the local host's canonical name, under the same rules.
  virtual CanonicalNameResolver CanonicalNames() = 0;
};

class SystemEnv : public Env {
 public:
  LocalDateTime Now() override;
  std::int64_t SteadyMilliseconds() override;
  int Poll(pollfd* watch, nfds_t count, int timeout_ms) override;
  std::uint32_t RandomBelow(std::uint32_t limit) override;
  std::string RandomPacketName() override;
  std::string ProgramDirectory() override;
  std::string SystemConfigDirectory() override { return "/etc/braxolin/"; }
  std::string StartDirectory() override;
  std::string Variable(const std::string& name) override;
  HostResolver Resolver() override;
  CanonicalNameResolver CanonicalNames() override;
};

// The one SystemEnv of the program.
Env& SystemEnvironment();
