// How the writing of a picture's file ended: one vocabulary for the gray
// writers (PNG and BMP alike) and for everything that hands their bytes on
// (a save, the bytes a paste reads, the copy's offer). A writing still
// going has no outcome yet: where that shows, std::optional<WriteOutcome>
// is empty. No Qt here.
#pragma once

enum class WriteOutcome {
  kWritten,     // every byte went to the sink
  kCancelled,   // a cancel was seen; the sink got part of the file
  kSinkFailed,  // the sink (a file, memory) took no more; nothing more was given to it
  kNoMemory,    // the writer's buffers or a thread could not be had
  kEmpty,       // width or height 0: no format here has such a picture
  kTooLarge,    // the format has no file this large (BMP: past 4 GiB); nothing was written
};
