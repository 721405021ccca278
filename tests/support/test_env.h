// An Env for tests: the real machine, except for what a test sets here (a
// program directory, the start directory, the wall clock, the steady clock, packet names, the
// resolvers).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

class TestEnv : public SystemEnv {
 public:
  LocalDateTime Now() override { return clock ? clock() : SystemEnv::Now(); }
  std::int64_t SteadyMilliseconds() override { return steady_clock ? steady_clock() : SystemEnv::SteadyMilliseconds(); }
  // With a steady clock of the test's own, real time does not move it: a
  // wait blocks at most 10 ms at a time, and the test moves its clock.
  int Poll(pollfd* watch, nfds_t count, int timeout_ms) override {
    if (on_wait) on_wait();
    if (poll) return poll(watch, count, timeout_ms);
    if (steady_clock && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;
    return SystemEnv::Poll(watch, count, timeout_ms);
  }
  std::string RandomPacketName() override { return packet_names ? packet_names() : SystemEnv::RandomPacketName(); }
  std::string ProgramDirectory() override {
    return program_directory.empty() ? SystemEnv::ProgramDirectory() : program_directory;
  }
  std::string StartDirectory() override {
    return start_directory.empty() ? SystemEnv::StartDirectory() : start_directory;
  }
  std::string SystemConfigDirectory() override {
    return system_config_directory.empty() ? SystemEnv::SystemConfigDirectory() : system_config_directory;
  }
  // Only the variables a test sets: a test never sees the real $HOME.
  std::string Variable(const std::string& name) override {
    const auto found = variables.find(name);
    return found == variables.end() ? "" : found->second;
  }
  HostResolver Resolver() override { return resolver ? resolver : SystemEnv::Resolver(); }
  CanonicalNameResolver CanonicalNames() override {
    return canonical_names ? canonical_names : SystemEnv::CanonicalNames();
  }

  std::string program_directory;         // empty: the real one
  std::string system_config_directory;  // empty: the real one
  std::string start_directory;          // empty: the real one
  std::map<std::string, std::string> variables;
  std::function<LocalDateTime()> clock;        // the wall clock (dates and times shown)
  std::function<std::int64_t()> steady_clock;  // what every wait and timing measures
  std::function<int(pollfd*, nfds_t, int)> poll;  // every wait of a run
  std::function<void()> on_wait;  // runs as every wait begins, e.g. to press Stop
  std::function<std::string()> packet_names;
  HostResolver resolver;
  CanonicalNameResolver canonical_names;
};
