// The receiving path on an arbitrary mail from a redirected sender (most seeds
// carry its address): whatever the input, every file lands in the inbound
// under a plain visible name, nothing staged is left behind, nothing
// appears beside the inbound and the refused-mail directory, and the status
// is one a mail delivery program may give.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "receive/receive.h"
#include "support/fuzz_support.h"

namespace {

// tmpfs when there is one: the receiver flushes every file to disk.
const std::string& WorkDirectory() {
  static const std::string directory = [] {
    // Static storage: the clean-up at exit runs after the strings are gone.
    static char pattern[] = "/dev/shm/braxolin-receive-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return ScratchDirectory();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
    });
    return std::string(pattern) + "/";
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = WorkDirectory();
  static const TReceiveSettings settings = [&root] {
    mkdir((root + "in").c_str(), 0755);
    mkdir((root + "refused").c_str(), 0755);
    TReceiveSettings made;
    made.inbound_dir = root + "in";
    made.refused_dir = root + "refused";
    made.sender_addresses = {"node100@example.net"};
    return made;
  }();
  static const TReceiveLog log = [](const std::string& line) {
    if (line.empty()) __builtin_trap();
  };

  const int mail = memfd_create("mail", MFD_CLOEXEC);
  if (mail < 0) return 0;
  if (write(mail, data, size) != static_cast<ssize_t>(size) || lseek(mail, 0, SEEK_SET) != 0) {
    close(mail);
    return 0;
  }
  const int status = ReceiveMail(mail, settings, log);
  close(mail);
  if (status != kReceiveHandled && status != kReceiveNotAMail) __builtin_trap();

  if (EntryNames(root).size() != 2) __builtin_trap();
  for (const std::string& name : EntryNames(root + "in")) {
    // The receiver's staging keeps its lock and journal, and nothing staged
    // (its emptied directory is kept for a later receive).
    if (name == ".braxolin-staging") {
      for (const std::string& kept : EntryNames(root + "in/" + name)) {
        if (kept.rfind("spare.", 0) == 0 && EntryNames(root + "in/" + name + "/" + kept).empty()) continue;
        if (kept != "lock" && kept != "placed") __builtin_trap();
      }
      continue;
    }
    // Segments of files cut into several mails wait here for their set.
    if (name == ".segments") {
      for (const std::string& set : EntryNames(root + "in/" + name))
        for (const std::string& held : EntryNames(root + "in/" + name + "/" + set))
          if (held[0] == '.') __builtin_trap();  // nothing staged is left
      std::error_code ignored;
      std::filesystem::remove_all(root + "in/" + name, ignored);
      continue;
    }
    if (name.empty() || name[0] == '.' || name.size() > 255) __builtin_trap();
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    unlink((root + "in/" + name).c_str());
  }
  for (const std::string& name : EntryNames(root + "refused")) {
    if (name[0] == '.') __builtin_trap();
    unlink((root + "refused/" + name).c_str());
  }
  return 0;
}
