// The flow-file reader on arbitrary bytes: lines never hold a line end, a
// Ctrl-Z ends the text, and a line's name is never longer than the line
// with the remapping's growth.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "outbound/flow_file.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDirectory() + "00EC0064.FLO";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::string> lines;
  if (!ReadFlowFile(kAbsoluteName, path, &lines)) return 0;
  for (const std::string& line : lines) {
    if (line.find('\n') != std::string::npos || line.find('\x1a') != std::string::npos) __builtin_trap();
    if (line.empty()) continue;
    if (ParseFlowLine(line, "D:\\", "/SRV/FIDO/").name.size() > line.size() + 7) __builtin_trap();
    if (ParseFlowLine(line, "", "").name.size() > line.size()) __builtin_trap();
  }
  return 0;
}
