// An Env for tests: the real machine, except for what a test sets here (a
// program directory, the wall clock, the steady clock, packet names, the
// busy-flag patience, the resolvers).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

class TestEnv : public SystemEnv {
 public:
  LocalDateTime Now() override { return clock ? clock() : SystemEnv::Now(); }
  std::int64_t SteadyMilliseconds() override { return steady_clock ? steady_clock() : SystemEnv::SteadyMilliseconds(); }
  std::string RandomPacketName() override { return packet_names ? packet_names() : SystemEnv::RandomPacketName(); }
  std::chrono::milliseconds BusyFlagPatience() override { return busy_patience; }
  std::string ProgramDirectory() override {
    return program_directory.empty() ? SystemEnv::ProgramDirectory() : program_directory;
  }
  HostResolver Resolver() override { return resolver ? resolver : SystemEnv::Resolver(); }
  CanonicalNameResolver CanonicalNames() override {
    return canonical_names ? canonical_names : SystemEnv::CanonicalNames();
  }

  std::string program_directory;  // empty: the real one
  std::function<LocalDateTime()> clock;         // the wall clock (dates and times shown)
  std::function<std::int64_t()> steady_clock;   // what every wait and timing measures
  std::function<std::string()> packet_names;
  std::chrono::milliseconds busy_patience{5000};
  HostResolver resolver;
  CanonicalNameResolver canonical_names;
};
