/*
 * Gives the two receiving functions as a pair, from the program itself when both are linked in and
 * otherwise from the library, or not at all.
 */
#include "app/receive_loader.h"

#include "platform/library_loader.h"

// Defined when the receiving code is linked into the program itself.
extern "C" int BraxolinReceiveMail(int, const TReceiveSettings*, const TReceiveLog*) __attribute__((weak));
extern "C" int BraxolinReceiveMaildir(const char*, const TReceiveSettings*, const TReceiveLog*) __attribute__((weak));

std::optional<ReceiveEntries> LoadReceiving(const std::string& program_directory, std::string* why) {
  // A weak function that nothing defines has a null address, so this asks at run time what the
  // program carries; with only one of the two linked in, both come from the library.
  if (BraxolinReceiveMail != nullptr && BraxolinReceiveMaildir != nullptr) {
    return ReceiveEntries{BraxolinReceiveMail, BraxolinReceiveMaildir};
  }
  const std::string path = FindProgramLibrary(kReceiveLibraryName, program_directory);
  if (path.empty()) {
    *why = std::string(kReceiveLibraryName) + " is not installed";
    return std::nullopt;
  }
  ReceiveEntries entries;
  entries.mail = reinterpret_cast<decltype(entries.mail)>(LoadProgramFunction(path, "BraxolinReceiveMail", why));
  if (entries.mail == nullptr) return std::nullopt;
  entries.maildir =
      reinterpret_cast<decltype(entries.maildir)>(LoadProgramFunction(path, "BraxolinReceiveMaildir", why));
  if (entries.maildir == nullptr) return std::nullopt;
  return entries;
}
