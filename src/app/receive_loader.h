// Receiving's code, braxolin-receive.so, loaded only to receive (see
// platform/library_loader.h); linked in instead where a program carries it (the
// tests).
#pragma once

#include <optional>
#include <string>

#include "receive/receive_library.h"

struct ReceiveEntries {
  decltype(&BraxolinReceiveMail) mail = nullptr;
  decltype(&BraxolinReceiveMaildir) maildir = nullptr;
};

// The entries, or nullopt with the reason in `why` (no library, or one that
// cannot be loaded).
std::optional<ReceiveEntries> LoadReceiving(const std::string& program_directory, std::string* why);
