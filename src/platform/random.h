// The pseudo-random numbers of the program (MIME boundaries, packet and
// attachment names), drawn after re-seeding the generator from the clock.
#pragma once

#include <cstdint>

// Seeds the generator from the high-resolution clock.
void ReseedRandom();
// A whole number from 0 up to, not including, `limit` (limit > 0).
std::uint32_t RandomBelow(std::uint32_t limit);
