/* The JPEG and PNG decoders of embedded BMP pixels, over libjpeg-turbo and
 * libpng. Both libraries report a fatal error by a callback that must not
 * return; ours longjmps back into the C function that set the jump, whose
 * frame and the library's frames in between hold no C++ object, so no
 * destructor is ever skipped. C++ learns the outcome from the return value
 * and throws only after these functions have returned. Nothing is printed:
 * the libraries' warnings are dropped, their errors become the outcome. */
#ifndef GRAYPEEL_EMBEDDED_STREAM_H
#define GRAYPEEL_EMBEDDED_STREAM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum EmbeddedResult {
  kEmbeddedDone = 0,
  kEmbeddedCut = 1,          /* the stream ended early; rows from cut_row on were not reached */
  kEmbeddedInvalid = 2,      /* the library found the stream broken: see message */
  kEmbeddedCancelled = 3,    /* the row callback said no */
  kEmbeddedSizeMismatch = 4, /* the stream's own size is not the one expected */
  kEmbeddedNoMemory = 5      /* the library's or the picture's memory was refused */
} EmbeddedResult;

/* Where the decoded rows go. Both callbacks return, never throw. */
typedef struct EmbeddedTarget {
  void* context;
  /* The stream's own size, once known: kEmbeddedDone to decode it, else the
   * result to stop with (kEmbeddedSizeMismatch, kEmbeddedNoMemory). */
  EmbeddedResult (*accept_size)(void* context, unsigned width, unsigned height);
  /* Row y (top row first) to receive width x B,G,R bytes; NULL: cancelled. */
  unsigned char* (*row)(void* context, unsigned y);
} EmbeddedTarget;

typedef struct EmbeddedOutcome {
  EmbeddedResult result;
  unsigned cut_row;
  char message[200];
} EmbeddedOutcome;

/* `max_width` and `max_height` are the libraries' own limits, and
 * `max_memory` libjpeg's budget for its working memory. */
void DecodeEmbeddedJpeg(const unsigned char* data, size_t size, unsigned long max_memory,
                        const EmbeddedTarget* target, EmbeddedOutcome* outcome);
void DecodeEmbeddedPng(const unsigned char* data, size_t size, unsigned max_width,
                       unsigned max_height, const EmbeddedTarget* target, EmbeddedOutcome* outcome);

#ifdef __cplusplus
}
#endif

#endif
