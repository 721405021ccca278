// A dial-up backend driven by a script: a phone book, open connections, saved
// parameters, and for every dial attempt its result and the events it
// reports after a number of polls. It keeps a journal of what was asked of it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialup/dialup_backend.h"

class ScriptedDialUp : public DialUpBackend {
 public:
  struct ScriptedEvent {
    int after_polls = 0;  // reported by the poll with this number (from 1)
    TDialEvent event;
  };
  struct Attempt {
    std::uint32_t dial_result = 0;
    std::vector<ScriptedEvent> events;
  };

  // Attempt scripts for the common cases.
  static Attempt ConnectsAfter(int polls) { return {0, {{polls, {kDialStateConnected, 0}}}}; }
  static Attempt FailsAfter(int polls, std::uint32_t error) { return {0, {{polls, {kDialStateDisconnected, error}}}}; }
  static Attempt Silent() { return {}; }

  std::string Description() const override { return "scripted"; }
  std::uint32_t ListEntries(std::vector<std::string>& names) override;
  std::uint32_t ListConnections(std::vector<TDialConnection>& connections) override;
  std::uint32_t GetEntryParams(TDialParams& params, bool& password_saved) override;
  std::uint32_t SetEntryParams(const TDialParams& params, bool remove_password) override;
  std::uint32_t Dial(const TDialParams& params, DialHandle& handle) override;
  void PollDialEvents(DialHandle handle, std::vector<TDialEvent>& events) override;
  void HangUp(DialHandle handle) override;

  // --- The script -------------------------------------------------------
  std::vector<std::string> entries;
  std::uint32_t entries_result = 0;
  std::vector<TDialConnection> connections;
  std::uint32_t connections_result = 0;
  std::map<std::string, TDialParams> saved;  // by entry name
  std::set<std::string> password_saved;      // entries with a saved password
  std::uint32_t get_result = 0;
  std::uint32_t set_result = 0;
  // One per dial attempt; the last one repeats.
  std::vector<Attempt> attempts = {Silent()};

  // --- What happened ----------------------------------------------------
  std::vector<std::string> journal;  // "Dial NAME", "HangUp 2", "Set NAME ..."
  std::vector<TDialParams> dialled;  // the parameters of every dial request
  std::set<DialHandle> hung_up;
  int Count(const std::string& prefix) const;

 private:
  struct Live {
    Attempt attempt;
    int polls = 0;
  };
  std::map<DialHandle, Live> live_;
  DialHandle next_handle_ = 1;
};
