// An Env for tests: the real machine, except for what a test sets here (a
// program directory, a clock, packet names, a resolver).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

class TestEnv : public SystemEnv {
 public:
  LocalDateTime Now() override { return clock ? clock() : SystemEnv::Now(); }
  std::string RandomPacketName() override { return packet_names ? packet_names() : SystemEnv::RandomPacketName(); }
  std::string ProgramDirectory() override {
    return program_directory.empty() ? SystemEnv::ProgramDirectory() : program_directory;
  }
  HostResolver Resolver() override { return resolver ? resolver : SystemEnv::Resolver(); }

  std::string program_directory;  // empty: the real one
  std::function<LocalDateTime()> clock;
  std::function<std::string()> packet_names;
  HostResolver resolver;
};
