/* libjpeg-turbo for the JPEG decoder (jpeg_decoder.cpp), wrapped once, as
 * png_library.h wraps libpng: a fatal error longjmps back into the function
 * of this file that was called (no C++ frame in between), each function sets
 * its own jump, and nothing is printed. */
#ifndef GRAYPEEL_JPEG_LIBRARY_H
#define GRAYPEEL_JPEG_LIBRARY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum JpegResult {
  kJpegOk = 0,
  kJpegCut = 1,         /* the input ended before the pixels */
  kJpegBroken = 2,      /* the library found the stream broken: JpegMessage */
  kJpegKindNotRead = 3, /* a kind the library does not decode (12 bits, lossless) */
  kJpegNoMemory = 4,
} JpegResult;

/* Where the bytes come from: next(context, &data) points data at the next
 * bytes and returns how many (0 at the end of the input); skip(context, n)
 * steps over n bytes. Both return, never throw. */
typedef struct JpegInput {
  void* context;
  size_t (*next)(void* context, const unsigned char** data);
  void (*skip)(void* context, size_t size);
} JpegInput;

/* The colour spaces of the file, as libjpeg names them. */
typedef enum JpegColours {
  kJpegGray,
  kJpegYCbCr,
  kJpegRgb,
  kJpegCmyk,
  kJpegYcck,
  kJpegOtherColours,
} JpegColours;

typedef struct JpegInfo {
  unsigned width, height;
  int components;
  JpegColours colours;
  int adobe; /* an Adobe APP14 marker: CMYK stored inverted */
  int progressive, arithmetic;
  int h_sampling[4], v_sampling[4]; /* each component's factors */
  const unsigned char* exif;        /* the TIFF structure of the first APP1 "Exif" */
  unsigned exif_size;
  const unsigned char* icc; /* APP2 "ICC_PROFILE" pieces put together, all or none */
  unsigned icc_size;
  int output_components; /* 3: B,G,R rows; 4: C,M,Y,K rows as stored */
} JpegInfo;

typedef struct JpegFile JpegFile;

/* NULL where the memory is refused. `max_marker_bytes` bounds the profile
 * pieces kept. */
JpegFile* JpegOpen(const JpegInput* input, size_t max_marker_bytes);
JpegResult JpegReadInfo(JpegFile* file, JpegInfo* info);
/* `max_memory` is libjpeg's for its own working memory. Rows from here on
 * are top first, as JpegInfo's output_components say. */
JpegResult JpegStart(JpegFile* file, unsigned long max_memory);
JpegResult JpegReadRow(JpegFile* file, unsigned char* row);
/* Once the input has ended early, the rows decoded from data that was there
 * (all of them where a progressive stream was cut after its first scan);
 * the height when it did not end early. */
unsigned JpegRowsReached(const JpegFile* file);
const char* JpegMessage(const JpegFile* file);
void JpegClose(JpegFile* file);

#ifdef __cplusplus
}
#endif

#endif
