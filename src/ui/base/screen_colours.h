// The screen's colours: the profile the X screen announces (the
// _ICC_PROFILE property of its root window, as colour managers set it), read
// at the first paint and again whenever a colour manager changes it; sRGB
// where there is none, on Wayland and offscreen, and where the bytes cannot
// be used. Views show their pictures through ScreenTableFor, which is null,
// and the rows go to Qt as stored, for an sRGB picture on an sRGB screen.
// GUI thread only; the tables it hands out may be used on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "graphics/colour_space.h"
#include "graphics/colour_table.h"

// The screen's space (read from the X screen on first use).
const ColourSpace& ScreenColours();

// Takes `icc` as the screen's profile from now on (empty: sRGB), and has
// every widget painted again. The X screen's changes arrive here; tests
// call it to stand for a screen with a profile.
void SetScreenProfile(std::span<const std::uint8_t> icc);

// The table from `picture`'s space to the screen's, built once a pair and
// shared by every view showing the pair; null: show the rows as stored.
std::shared_ptr<const ColourTable> ScreenTableFor(const ColourSpace& picture);
