#include "mime/boundary.h"

#include <string_view>

#include "mime/body_lines.h"

namespace {

constexpr std::string_view kDelimiterStart = "--Message-Boundary-";
// Random draws before the numbers are searched in order.
constexpr int kDraws = 64;

// Marks every number whose delimiter begins the line: those whose decimal
// digits begin the digits that follow "--Message-Boundary-".
void MarkTaken(const std::string& line, std::vector<bool>& taken) {
  if (line.compare(0, kDelimiterStart.size(), kDelimiterStart) != 0) return;
  std::uint32_t number = 0;
  for (std::size_t i = kDelimiterStart.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number >= kBoundaryLimit) return;
    taken[number] = true;
    if (number == 0) return;  // no other number is written with a leading zero
  }
}

}  // namespace

std::uint16_t ClearBoundary(Env& env, std::uint16_t drawn, const std::vector<const std::vector<std::string>*>& contents) {
  std::vector<bool> taken(kBoundaryLimit, false);
  for (const auto* lines : contents) {
    for (const std::string& line : *lines) MarkTaken(line, taken);
  }
  std::uint32_t number = drawn;
  for (int draw = 0; draw < kDraws && taken[number % kBoundaryLimit]; ++draw) number = env.RandomBelow(kBoundaryLimit);
  number %= kBoundaryLimit;
  for (std::uint32_t step = 0; step < kBoundaryLimit && taken[number]; ++step) number = (number + 1) % kBoundaryLimit;
  return static_cast<std::uint16_t>(number);
}

std::uint16_t DrawBoundary(Env& env) { return static_cast<std::uint16_t>(env.RandomBelow(kBoundaryLimit)); }
