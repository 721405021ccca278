// The MIME boundary of a mail: "Message-Boundary-" and a number below 65000,
// drawn for each message. A number whose delimiter begins a line of the
// content would cut the mail there, so such a number is drawn again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

constexpr std::uint32_t kBoundaryLimit = 65000;

// A number for a new message, below kBoundaryLimit.
std::uint16_t DrawBoundary(Env& env);

// The drawn number, or another one from the Env when its delimiter begins
// any of the lines; a number that is clear is found whenever one exists.
std::uint16_t ClearBoundary(Env& env, std::uint16_t drawn, const std::vector<const std::vector<std::string>*>& contents);
