#include "mail/text_file.h"

namespace {

constexpr char kEndOfText = '\x1A';

}  // namespace

bool TTextFileReader::Next(std::string& line) {
  if (ended_ || !std::getline(in_, line)) return false;
  const size_t end_mark = line.find(kEndOfText);
  if (end_mark != std::string::npos) {
    ended_ = true;
    line.erase(end_mark);
    // Text before the mark on its line still counts as a line.
    if (line.empty()) return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
