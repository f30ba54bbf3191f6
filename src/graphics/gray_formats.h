// The gray files the program writes, one row each: the format a save picks
// by the name's suffix, the one a copy or a drag offers (the first, PNG, also
// the save's default and the save name's suffix), the save dialog's filter.
// Save, copy and drag share it. No Qt here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graphics/png_writer.h"

struct GrayFormat {
  std::string_view name;    // in messages: "PNG"
  std::string_view suffix;  // ".png", matched in any case
  std::string_view filter;  // the save dialog's entry: "PNG image (*.png)|*.png"
  std::string_view holds;   // the most the format holds, in words, for a refusal
  // The most bytes the file of a width x height picture takes; 0 when the
  // format has no such file (empty, or too large for it).
  std::uint64_t (*size_bound)(int width, int height) noexcept;
  // Writes on the calling thread, `threads` of them in all (kPassThreads for
  // PNG; one for BMP, a copy of rows that the disk bounds); the progress's
  // own count is not looked at.
  WriteOutcome (*write)(const GrayLevels& levels, const PngSink& sink,
                        const PngProgress& progress) noexcept;
  int threads;

  WriteOutcome Write(const GrayLevels& levels, const PngSink& sink,
                     PngProgress progress = {}) const noexcept {
    progress.threads = threads;
    return write(levels, sink, progress);
  }
};

// Every format, PNG first.
std::span<const GrayFormat> GrayFormats();
// What copies and drags offer: PNG.
const GrayFormat& OfferedGrayFormat();
// The format whose suffix ends `file_name` (any case); PNG for any other.
const GrayFormat& GrayFormatFor(std::string_view file_name);
// Every format's filter entry in order, joined by '|'.
std::string GraySaveFilter();
