// The netmail scan on an arbitrary stored message, and the node-name rules
// on its first bytes as an address. The scan only reads: it never changes a
// message or the files a subject names.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/braxolin.h"
#include "platform/error.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullFrontEnd front_end;
  static TBraxolin form(front_end);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string netmail = ScratchDirectory() + "NETMAIL/";
  {
    static const bool made = system(("mkdir -p " + netmail).c_str()) == 0;
    (void)made;
    std::ofstream out(netmail + "1.MSG", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  form.NetmailDir = netmail;
  form.OurZone = 2;
  form.RedirectCount = 3;
  form.Redirect(1).Address = "2:236/100.0";
  form.Redirect(2).Address = "2:236/100.5";
  form.Redirect(3).Address = "1:236/100.0";
  form.SendCount = 0;
  form.TotalBytes = 0;
  form.TransferBytes = 0;
  form.ScanNetmail();
  if (form.SendCount > 37 || form.TransferBytes > form.TotalBytes) __builtin_trap();

  form.OutboundDir = "/FIDO/OUT";
  try {
    const std::string path = form.NodeToFileName(bytes.substr(0, 40));
    if (path.size() > form.OutboundDir.size() + 27) __builtin_trap();
  } catch (const BraxolinError&) {
    // An unreadable number ends the run.
  }
  return 0;
}
