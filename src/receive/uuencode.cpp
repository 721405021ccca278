#include "receive/uuencode.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "platform/crc32.h"
#include "platform/file_io.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The longest begin or section line looked at: a name is at most a few
// hundred bytes, and the patterns are only tried on lines that can be one.
constexpr std::size_t kMaxMarkLine = 512;

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t k = 0; k < start.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[k])) != start[k]) return false;
  }
  return true;
}

// "begin 644 NAME": three or four octal digits and the name.
// The patterns are made the first time a line can be one: a mail without
// such a line never pays for them.
bool BeginLine(std::string_view line, std::string* name) {
  const std::string_view text = Trimmed(line);
  if (text.size() > kMaxMarkLine || text.substr(0, 6) != "begin ") return false;
  static const std::regex begin("begin +[0-7]{3,4} +(.+)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, begin)) return false;
  *name = std::string(Trimmed(std::string_view(&*match[1].first, static_cast<std::size_t>(match[1].length()))));
  return !name->empty();
}

// "section 2 of 3 of file NAME", letter case ignored, anything after the
// name (a program's signature) passed over.
bool SectionLine(std::string_view line, int* number, int* count, std::string* name) {
  const std::string_view text = Trimmed(line);
  if (text.size() > kMaxMarkLine || !StartsWithIgnoringCase(text, "section ")) return false;
  static const std::regex section("section +([0-9]{1,5}) +of +([0-9]{1,5}) +of +file +([^ \t]+).*",
                                  std::regex::icase);
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, section)) return false;
  *number = std::stoi(match[1].str());
  *count = std::stoi(match[2].str());
  *name = match[3].str();
  return *number >= 1 && *number <= *count;
}

bool EndLine(std::string_view line) { return Trimmed(line) == "end"; }

}  // namespace

bool DecodeUuLine(std::string_view line, std::string* bytes) {
  bytes->clear();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return false;
  const auto in_range = [](char c) { return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 96; };
  const auto value = [](char c) { return (static_cast<unsigned char>(c) - 32) & 63; };
  for (const char c : line) {
    if (!in_range(c)) return false;
  }
  const std::size_t length = static_cast<std::size_t>(value(line[0]));
  const std::size_t characters = (length + 2) / 3 * 4;
  std::string chars(line.substr(1));
  // A few trailing blanks may have been stripped on the way (they stand for
  // zeros), and some encoders add a check character.
  if (chars.size() + 3 < characters || chars.size() > characters + 1) return false;
  chars.resize(characters, ' ');
  for (std::size_t k = 0; k < characters; k += 4) {
    const int a = value(chars[k]), b = value(chars[k + 1]), c = value(chars[k + 2]), d = value(chars[k + 3]);
    const char out[3] = {static_cast<char>((a << 2) | (b >> 4)), static_cast<char>(((b & 15) << 4) | (c >> 2)),
                         static_cast<char>(((c & 3) << 6) | d)};
    bytes->append(out, std::min<std::size_t>(3, length - bytes->size()));
  }
  return true;
}

bool UuScanner::Begin(TUuPiece piece) {
  pieces_.push_back(std::move(piece));
  fd_ = -1;
  return true;
}

bool UuScanner::Open() {
  if (fd_ >= 0) return true;
  fd_ = open_(pieces_.back());
  if (fd_ < 0) {
    pieces_.back().write_failed = true;
    failed_ = true;
  }
  return !failed_;
}

bool UuScanner::Write(const std::string& bytes) {
  if (!Open()) return false;
  TUuPiece& piece = pieces_.back();
  if (!WriteAll(fd_, bytes)) {
    piece.write_failed = true;
    failed_ = true;
    return false;
  }
  Crc32 crc(piece.crc);
  crc.Add(bytes);
  piece.crc = crc.Value();
  piece.size += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool UuScanner::Line(std::string_view line) {
  if (failed_) return false;
  std::string name;
  int number = 0;
  int count = 0;
  if (SectionLine(line, &number, &count, &name)) {
    TUuPiece piece;
    piece.section = true;
    piece.number = number;
    piece.count = count;
    piece.name = name;
    state_ = State::kSection;
    return Begin(std::move(piece));
  }
  std::string bytes;
  switch (state_) {
    case State::kText:
      if (BeginLine(line, &name)) {
        TUuPiece piece;
        piece.name = name;
        state_ = State::kFile;
        return Begin(std::move(piece));
      }
      return true;
    case State::kFile:
      // Another begin line: what came before was no file, or was cut short.
      if (BeginLine(line, &name)) {
        TUuPiece piece;
        piece.name = name;
        return Begin(std::move(piece));
      }
      if (EndLine(line)) {
        pieces_.back().complete = true;
        state_ = State::kText;
        // An empty file has only its end line.
        return Open();
      }
      // Lines that are not uuencoded (a blank line, a signature) carry nothing.
      if (DecodeUuLine(line, &bytes) && !bytes.empty()) return Write(bytes);
      return true;
    case State::kSection: {
      TUuPiece& piece = pieces_.back();
      if (BeginLine(line, &name)) return true;
      if (EndLine(line)) {
        state_ = State::kText;
        if (piece.number != piece.count) return true;
        piece.complete = true;
        return Open();
      }
      if (DecodeUuLine(line, &bytes) && !bytes.empty()) {
        if (piece.number < piece.count) piece.complete = true;
        return Write(bytes);
      }
      return true;
    }
  }
  return true;
}
