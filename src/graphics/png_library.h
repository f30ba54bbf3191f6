/* libpng for the PNG decoder (png_decoder.cpp), wrapped once. libpng reports
 * a fatal error by a callback that must not return: ours longjmps back into
 * the C function of this file that was called, whose frame and libpng's in
 * between hold no C++ object. Each function sets its own jump, so C++ drives
 * the rows one call at a time and throws only after a call has returned.
 * Nothing is printed: warnings are dropped, errors kept as the outcome. */
#ifndef GRAYPEEL_PNG_LIBRARY_H
#define GRAYPEEL_PNG_LIBRARY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PngResult {
  kPngOk = 0,
  kPngCut = 1,      /* the input ended early */
  kPngBroken = 2,   /* libpng found the stream broken: PngMessage says how */
  kPngNoMemory = 3, /* libpng's memory was refused */
} PngResult;

/* Where the bytes come from: read(context, out, size) fills out with up to
 * size bytes and returns how many; fewer means the input ends there. It
 * returns, never throws. */
typedef struct PngInput {
  void* context;
  size_t (*read)(void* context, unsigned char* out, size_t size);
} PngInput;

/* What the header and the chunks before the pixels say. Pointers stay valid
 * until PngClose. */
typedef struct PngInfo {
  unsigned width, height;
  int bit_depth;  /* 1, 2, 4, 8, 16 */
  int color_type; /* PNG_COLOR_TYPE_* */
  int interlaced;
  int srgb_intent; /* -1: no sRGB chunk */
  int has_gamma;
  unsigned gamma; /* times 100000 */
  int has_chromaticities;
  unsigned chromaticities[8]; /* white x, y, red x, y, green x, y, blue x, y; times 100000 */
  const unsigned char* icc;
  unsigned icc_size;
  const unsigned char* exif;
  unsigned exif_size;
} PngInfo;

typedef struct PngFile PngFile;

/* NULL where the memory is refused. `max_chunk_bytes` bounds what libpng
 * allocates for one ancillary chunk (a profile, EXIF), decompressed. */
PngFile* PngOpen(const PngInput* input, size_t max_chunk_bytes);
/* The signature, the header and the chunks up to the pixels. */
PngResult PngReadInfo(PngFile* file, PngInfo* info);
/* From now on rows come as 8-bit B,G,R or 16-bit B,G,R (big-endian, as
 * stored), colour as stored: a palette's entries, gray as three equal
 * samples, alpha and tRNS dropped. Interlaced pictures come a pass at a time
 * as the pass's own small rows (Adam7; passes without pixels skipped). */
PngResult PngStartRows(PngFile* file);
PngResult PngReadRow(PngFile* file, unsigned char* row);
/* libpng's words for the last kPngBroken. */
const char* PngMessage(const PngFile* file);
void PngClose(PngFile* file);

#ifdef __cplusplus
}
#endif

#endif
