#include "platform/random.h"

#include <chrono>
#include <random>

namespace {

std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

}  // namespace

void ReseedRandom() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  Generator().seed(static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32)));
}

std::uint32_t RandomBelow(std::uint32_t limit) {
  return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(Generator());
}
