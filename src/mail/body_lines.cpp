#include "mail/body_lines.h"

#include <algorithm>

#include "app/braxolin.h"
#include "mail/line_io.h"
#include "mail/session.h"

namespace {

constexpr char kKludgeMark = '\x01';

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32; }

}  // namespace

std::string PartDelimiter(const TMailSession& session) {
  return "--Message-Boundary-" + std::to_string(session.Delivery.BoundaryNumber);
}

void SendTextPartHeader(TMailSession& session) {
  SendLine(session, PartDelimiter(session));
  SendLine(session, "Content-type: text/plain; charset=US-ASCII");
  SendLine(session, "Content-transfer-encoding: 7BIT");
  SendLine(session, "Content-description: Mail message body");
  SendLine(session, "");
}

std::string RemoveControlCharacters(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), [](char c) { return !IsControl(c); });
  return result;
}

void SendTextLine(TMailSession& session, const std::string& line) {
  if (line == ".") {
    SendLine(session, "");
  } else if (!line.empty() && line.front() == '.') {
    SendLine(session, "." + line);
  } else {
    SendLine(session, line);
  }
}

void SendBodyLines(TMailSession& session, const std::string& text) {
  size_t start = 0;
  while (!AbortRun) {
    const size_t cr = text.find('\r', start);
    if (cr == std::string::npos) break;
    const size_t length = std::min(cr - start + 1, kBodyLineLimit);
    if (text[start] != kKludgeMark) {
      // A line that is "." only once its control characters are gone goes
      // as an empty line too: it must never end the data.
      SendTextLine(session, RemoveControlCharacters(text.substr(start, length)));
    }
    start += length;
  }
}
