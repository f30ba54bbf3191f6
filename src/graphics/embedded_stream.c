/*
 * Decodes a JPEG or PNG held in memory into B,G,R rows that the caller supplies one at a time.
 * Each decoder reads the header, asks accept_size whether to go on, then fetches a row pointer
 * before decoding into it. A guard struct on the decoder's stack carries the jump target, the
 * current row and the error text between the library callbacks and the decoder. Fatal errors land
 * at setjmp, where the library's objects are released and the outcome is filled in.
 */
#include "graphics/embedded_stream.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

/* jpeglib.h needs stdio.h before it */
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

/* ---- JPEG ---- */

typedef struct JpegGuard {
  struct jpeg_error_mgr manager; /* first: libjpeg's err pointer is ours */
  jmp_buf jump;
  int ran_out;
  /* The value of row_now when the data first ran out; meaningful only once ran_out is set. */
  unsigned cut_row;
  unsigned row_now;
  char message[JMSG_LENGTH_MAX];
} JpegGuard;

/* The cast holds only while manager is the first member of JpegGuard. The text is formatted before
   the jump because the landing code destroys cinfo first. */
static void JpegFail(j_common_ptr cinfo) {
  JpegGuard* guard = (JpegGuard*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, guard->message);
  longjmp(guard->jump, 1);
}

/* Warnings are dropped, except that the end of the data marks the cut. */
static void JpegMessage(j_common_ptr cinfo, int level) {
  JpegGuard* guard = (JpegGuard*)cinfo->err;
  /* libjpeg gives warnings a negative level and trace messages zero or more. Its memory source
     warns at the end of the data and then supplies a made-up end marker, so decoding goes on; the
     first such warning fixes the cut row. */
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && !guard->ran_out) {
    guard->ran_out = 1;
    guard->cut_row = guard->row_now;
  }
}

/* Replaces the library's default, which prints to stderr. */
static void JpegOutput(j_common_ptr cinfo) { (void)cinfo; }

void DecodeEmbeddedJpeg(const unsigned char* data, size_t size, unsigned long max_memory,
                        const EmbeddedTarget* target, EmbeddedOutcome* outcome) {
  struct jpeg_decompress_struct cinfo;
  JpegGuard guard;
  /* Zeroed so that a failure inside jpeg_create_decompress can still reach
     jpeg_destroy_decompress, which skips a null memory manager. */
  memset(&cinfo, 0, sizeof cinfo);
  memset(&guard, 0, sizeof guard);
  memset(outcome, 0, sizeof *outcome);
  cinfo.err = jpeg_std_error(&guard.manager);
  guard.manager.error_exit = JpegFail;
  guard.manager.emit_message = JpegMessage;
  guard.manager.output_message = JpegOutput;
  if (setjmp(guard.jump)) {
    jpeg_destroy_decompress(&cinfo);
    /* Running out of data takes precedence: an error after the cut is reported as a cut, not as a
       broken stream. */
    outcome->result = guard.ran_out ? kEmbeddedCut : kEmbeddedInvalid;
    outcome->cut_row = guard.ran_out ? guard.cut_row : 0;
    snprintf(outcome->message, sizeof outcome->message, "%s", guard.message);
    return;
  }
  jpeg_create_decompress(&cinfo);
  /* The field is a signed long, which may have 32 bits, so a budget of 3000000000 becomes
     2147483647 instead of turning negative. */
  cinfo.mem->max_memory_to_use = (long)(max_memory > 0x7FFFFFFFul ? 0x7FFFFFFFul : max_memory);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  /* Asked before jpeg_start_decompress, so a refused size costs none of the decoder's main working
     buffers. */
  outcome->result = target->accept_size(target->context, cinfo.image_width, cinfo.image_height);
  if (outcome->result != kEmbeddedDone) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  /* A libjpeg-turbo colour space: rows arrive as B,G,R and need no swapping afterwards. */
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = target->row(target->context, cinfo.output_scanline);
    if (row == NULL) {
      jpeg_destroy_decompress(&cinfo);
      outcome->result = kEmbeddedCancelled;
      return;
    }
    /* Set before the read, so that a warning raised inside it marks this row: data ending while
       row 40 is requested gives cut_row 40. */
    guard.row_now = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  /* What follows the last row (the end marker) is not read. */
  jpeg_destroy_decompress(&cinfo);
  /* A cut does not stop the loop above, so this point is reached with or without one. */
  outcome->result = guard.ran_out ? kEmbeddedCut : kEmbeddedDone;
  outcome->cut_row = guard.ran_out ? guard.cut_row : cinfo.output_height;
}

/* ---- PNG ---- */

typedef struct PngGuard {
  jmp_buf jump;
  png_structp png;
  png_infop info;
  const unsigned char* data;
  size_t size, at;
  int ran_out;
  unsigned cut_row;
  unsigned row_now;
  char message[200];
} PngGuard;

/* libpng requires that this does not return. The message is copied out because the landing code
   destroys the png struct before using it. */
static void PngFail(png_structp png, png_const_charp message) {
  PngGuard* guard = (PngGuard*)png_get_error_ptr(png);
  snprintf(guard->message, sizeof guard->message, "%s", message);
  longjmp(guard->jump, 1);
}

static void PngWarning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void PngRead(png_structp png, png_bytep out, size_t count) {
  PngGuard* guard = (PngGuard*)png_get_io_ptr(png);
  /* at never passes size, so the subtraction cannot wrap. */
  if (count > guard->size - guard->at) {
    /* Recorded before png_error, which jumps away. While the header is read row_now is still 0, so
       a cut there gives cut_row 0. */
    if (!guard->ran_out) guard->cut_row = guard->row_now;
    guard->ran_out = 1;
    png_error(png, "the stream ends early");
  }
  memcpy(out, guard->data + guard->at, count);
  guard->at += count;
}

void DecodeEmbeddedPng(const unsigned char* data, size_t size, unsigned max_width,
                       unsigned max_height, const EmbeddedTarget* target,
                       EmbeddedOutcome* outcome) {
  PngGuard guard;
  memset(&guard, 0, sizeof guard);
  memset(outcome, 0, sizeof *outcome);
  guard.data = data;
  guard.size = size;
  if (setjmp(guard.jump)) {
    /* Both pointers live in the guard so that this code can reach them; those not yet created are
       null, which the library accepts. */
    png_destroy_read_struct(&guard.png, &guard.info, NULL);
    outcome->result = guard.ran_out ? kEmbeddedCut : kEmbeddedInvalid;
    outcome->cut_row = guard.ran_out ? guard.cut_row : 0;
    snprintf(outcome->message, sizeof outcome->message, "%s", guard.message);
    return;
  }
  guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &guard, PngFail, PngWarning);
  if (guard.png == NULL) {
    outcome->result = kEmbeddedNoMemory;
    return;
  }
  guard.info = png_create_info_struct(guard.png);
  if (guard.info == NULL) png_error(guard.png, "out of memory");
  png_set_read_fn(guard.png, &guard, PngRead);
  /* Must precede png_read_info, which checks the header against these limits. A larger picture
     fails there as kEmbeddedInvalid, and accept_size is not called. */
  png_set_user_limits(guard.png, max_width, max_height);
  png_set_chunk_cache_max(guard.png, 128);
  /* 8u << 20 is 8388608 bytes, the most that one ancillary chunk may make the library allocate. */
  png_set_chunk_malloc_max(guard.png, 8u << 20);
  png_read_info(guard.png, guard.info);
  const unsigned width = png_get_image_width(guard.png, guard.info);
  const unsigned height = png_get_image_height(guard.png, guard.info);
  outcome->result = target->accept_size(target->context, width, height);
  if (outcome->result != kEmbeddedDone) {
    png_destroy_read_struct(&guard.png, &guard.info, NULL);
    return;
  }
  /* Any PNG to 8-bit B,G,R; alpha is dropped, as for 32-bit BMP pixels. */
  png_set_expand(guard.png);
  png_set_scale_16(guard.png);
  png_set_strip_alpha(guard.png);
  png_set_gray_to_rgb(guard.png);
  png_set_bgr(guard.png);
  /* Has to come before png_read_update_info. It gives 7 passes for an interlaced stream and 1
     otherwise. */
  const int passes = png_set_interlace_handling(guard.png);
  png_read_update_info(guard.png, guard.info);
  /* The caller's rows hold width x 3 bytes, e.g. 15 for width 5; a longer library row would be
     written past their end. */
  if (png_get_rowbytes(guard.png, guard.info) != (size_t)width * 3)
    png_error(guard.png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass) {
    for (unsigned y = 0; y < height; ++y) {
      /* Later passes add pixels to what earlier ones left, so the callback must return the same
         row memory, unchanged, for the same y. */
      unsigned char* row = target->row(target->context, y);
      if (row == NULL) {
        png_destroy_read_struct(&guard.png, &guard.info, NULL);
        outcome->result = kEmbeddedCancelled;
        return;
      }
      /* A cut in a later pass of an interlaced stream leaves a coarser
       * picture in every row: nothing is blackened. */
      guard.row_now = pass == 0 ? y : height;
      png_read_row(guard.png, row, NULL);
    }
  }
  /* The chunks after the last row are not read. */
  png_destroy_read_struct(&guard.png, &guard.info, NULL);
  /* Unlike the JPEG path, a shortage here jumps out through PngFail, so reaching this line means
     that all rows are complete. */
  outcome->result = kEmbeddedDone;
  outcome->cut_row = height;
}
