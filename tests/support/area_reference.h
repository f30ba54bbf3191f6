// Pictures made by code for the zoom tests, and the area average they are
// checked against: an exact box with fractional coverage, in doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "graphics/bitmap.h"

// A width x height picture in `format`, pixel (x, y) being colour(x, y).
std::unique_ptr<TBitmap> MakePicture(int width, int height, TPixelFormat format,
                                     const std::function<TColor(int, int)>& colour);
// Colours from a fixed seed: pixel noise, or noise constant over blocks of
// `block` x `block` pixels aligned on multiples of `block`.
std::function<TColor(int, int)> NoiseColours(unsigned seed, int block = 1);
// The same with R = G = B.
std::function<TColor(int, int)> NoiseGrays(unsigned seed, int block = 1);

// The mean of byte `channel` (0 B, 1 G, 2 R) of the picture's pixels over
// [x0, x1) x [y0, y1) in picture coordinates, clipped to the picture, each
// pixel weighted by the part of it the box covers.
double BoxMean(const TBitmap& picture, double x0, double x1, double y0, double y1, int channel);
