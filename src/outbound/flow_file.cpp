#include "outbound/flow_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/files.h"

TFlowLine ParseFlowLine(const std::string& line, const std::string& remap_from, const std::string& remap_to) {
  TFlowLine parsed;
  parsed.name = line;
  if (!parsed.name.empty() && (parsed.name[0] == '#' || parsed.name[0] == '^')) {
    parsed.name.erase(0, 1);
    parsed.delete_after = true;
  }
  if (!remap_from.empty()) {
    const size_t at = UpperCase(parsed.name).find(UpperCase(remap_from));
    if (at != std::string::npos) parsed.name.replace(at, remap_from.size(), remap_to);
  }
  return parsed;
}

std::string FlowLineFile(const std::string& base, const TFlowLine& parsed, DirectoryListings* listings) {
  return ResolvePath(base, parsed.name, listings);
}

bool ReadFlowFile(const std::string& base, const std::string& path, std::vector<std::string>* lines,
                  std::string* after_end, DirectoryListings* listings) {
  lines->clear();
  if (after_end != nullptr) after_end->clear();
  std::ifstream in(PathOnDisk(base, path, listings), std::ios::binary);
  if (!in.is_open()) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  const size_t end_mark = std::min(text.find('\x1A'), text.size());
  if (after_end != nullptr) *after_end = text.substr(end_mark);
  text.erase(end_mark);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}
