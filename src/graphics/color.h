// Colours and pixel formats of the toolkit layer.
#pragma once

#include <cstdint>

// 0x00BBGGRR: red in the low byte.
using TColor = std::uint32_t;

constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr std::uint8_t RedOf(TColor c) { return std::uint8_t(c); }
constexpr std::uint8_t GreenOf(TColor c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t BlueOf(TColor c) { return std::uint8_t(c >> 16); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clWindowText = 0x000000;

// pf24bit rows hold B,G,R; pf32bit rows hold B,G,R,X (X = 0xFF), which is
// also the screen format that new drawing surfaces use.
enum TPixelFormat { pf24bit, pf32bit };
constexpr TPixelFormat pfScreen = pf32bit;

constexpr int BytesPerPixel(TPixelFormat f) { return f == pf24bit ? 3 : 4; }
