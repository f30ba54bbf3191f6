// 64-bit pixels hold four signed 16-bit channels in s2.13 fixed point
// (8192 is 1.0) of linear light. The screen wants 8-bit sRGB: one table
// of every 16-bit value, built once with the sRGB transfer function and
// rounded to nearest, so that a pixel costs three lookups.
#pragma once

#include <array>
#include <cstdint>

using LinearToSrgbTable = std::array<std::uint8_t, 65536>;

// Indexed by the channel's 16 bits as stored (negative values below 0.0
// and values past 1.0 are clamped).
const LinearToSrgbTable& LinearToSrgb();
