#include "support/scripted_dialup.h"

#include <algorithm>

std::uint32_t ScriptedDialUp::ListEntries(std::vector<std::string>& names) {
  names = entries;
  return entries_result;
}

std::uint32_t ScriptedDialUp::ListConnections(std::vector<TDialConnection>& list) {
  list = connections;
  return connections_result;
}

std::uint32_t ScriptedDialUp::GetEntryParams(TDialParams& params, bool& saved_flag) {
  journal.push_back("Get " + params.EntryName);
  if (get_result != 0) return get_result;
  const auto found = saved.find(params.EntryName);
  if (found != saved.end()) params = found->second;
  saved_flag = password_saved.count(params.EntryName) != 0;
  return 0;
}

std::uint32_t ScriptedDialUp::SetEntryParams(const TDialParams& params, bool remove_password) {
  journal.push_back("Set " + params.EntryName + " password=" + (params.Password.empty() ? "empty" : "given") +
                    " remove=" + (remove_password ? "1" : "0"));
  if (set_result != 0) return set_result;
  saved[params.EntryName] = params;
  if (remove_password) password_saved.erase(params.EntryName);
  return 0;
}

std::uint32_t ScriptedDialUp::Dial(const TDialParams& params, DialHandle& handle) {
  const std::size_t number = std::min(dialled.size(), attempts.size() - 1);
  dialled.push_back(params);
  journal.push_back("Dial " + params.EntryName);
  const Attempt& attempt = attempts[number];
  if (attempt.dial_result != 0) return attempt.dial_result;
  handle = next_handle_++;
  live_[handle] = {attempt, 0};
  return 0;
}

void ScriptedDialUp::PollDialEvents(DialHandle handle, std::vector<TDialEvent>& events) {
  const auto found = live_.find(handle);
  if (found == live_.end()) return;
  Live& live = found->second;
  ++live.polls;
  for (const ScriptedEvent& scripted : live.attempt.events) {
    if (scripted.after_polls == live.polls) events.push_back(scripted.event);
  }
}

void ScriptedDialUp::HangUp(DialHandle handle) {
  journal.push_back("HangUp " + std::to_string(handle));
  hung_up.insert(handle);
  live_.erase(handle);
}

int ScriptedDialUp::Count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}
