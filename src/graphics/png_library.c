/*
 * Reads a PNG through libpng behind one handle, which libpng also gets back as its error, read and
 * memory pointer, so every callback finds the same state. The calls go in order: open, read the
 * headers, start the rows, then one call for each row, and close. A failing callback leaves a flag
 * or a message in the handle and jumps back to the latest setjmp, where the flags are turned into
 * a result.
 */
#include "graphics/png_library.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct PngFile {
  jmp_buf jump;
  png_structp png;
  png_infop info;
  PngInput input;
  int ran_out;
  int refused; /* an allocation failed */
  char message[200];
};

/* A refusal is only noted here, since libpng decides whether it is fatal; the flag lets Outcome
   tell it from a broken stream. */
static png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  void* p = malloc(size);
  if (p == NULL) ((PngFile*)png_get_mem_ptr(png))->refused = 1;
  return p;
}

static void Release(png_structp png, png_voidp p) {
  (void)png;
  free(p);
}

static void Fail(png_structp png, png_const_charp message) {
  PngFile* file = (PngFile*)png_get_error_ptr(png);
  /* The text is copied into the handle so that it can be read after the jump; a longer one is cut
     to 199 characters. */
  snprintf(file->message, sizeof file->message, "%s", message);
  longjmp(file->jump, 1);
}

static void Warn(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void Read(png_structp png, png_bytep out, size_t count) {
  PngFile* file = (PngFile*)png_get_io_ptr(png);
  if (file->input.read(file->input.context, out, count) < count) {
    /* Set before png_error, which does not return. */
    file->ran_out = 1;
    png_error(png, "the file ends early");
  }
}

/* A short read is tested first: it also ends in png_error, and would otherwise pass for a broken
   stream. */
static PngResult Outcome(PngFile* file) {
  if (file->ran_out) return kPngCut;
  if (file->refused) return kPngNoMemory;
  return kPngBroken;
}

PngFile* PngOpen(const PngInput* input, size_t max_chunk_bytes) {
  /* volatile: kept across the jump */
  PngFile* volatile file = (PngFile*)calloc(1, sizeof(PngFile));
  if (file == NULL) return NULL;
  file->input = *input;
  file->png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, file, Fail, Warn, file, Allocate, Release);
  if (file->png == NULL) {
    free(file);
    return NULL;
  }
  if (setjmp(file->jump)) {
    PngClose(file);
    return NULL;
  }
  file->info = png_create_info_struct(file->png);
  /* Lands in the setjmp above, which closes the half-made handle. */
  if (file->info == NULL) png_error(file->png, "out of memory");
  png_set_read_fn(file->png, file, Read);
  /* The memory budget is the only limit on a picture's size. */
  png_set_user_limits(file->png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_set_chunk_cache_max(file->png, 128);
  png_set_chunk_malloc_max(file->png, max_chunk_bytes);
  /* Pixel data is asked for in small pieces, so that a file cut short
   * loses no more than one piece of the rows that were there. */
  png_set_compression_buffer_size(file->png, 512);
  return file;
}

PngResult PngReadInfo(PngFile* file, PngInfo* info) {
  memset(info, 0, sizeof *info);
  if (setjmp(file->jump)) return Outcome(file);
  png_structp png = file->png;
  png_infop pi = file->info;
  png_read_info(png, pi);
  info->width = png_get_image_width(png, pi);
  info->height = png_get_image_height(png, pi);
  info->bit_depth = png_get_bit_depth(png, pi);
  info->color_type = png_get_color_type(png, pi);
  info->interlaced = png_get_interlace_type(png, pi) != PNG_INTERLACE_NONE;
  int intent = 0;
  /* 0 is a valid intent, so absence needs -1. */
  info->srgb_intent = png_get_sRGB(png, pi, &intent) ? intent : -1;
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, pi, &gamma) && gamma > 0) {
    info->has_gamma = 1;
    info->gamma = (unsigned)gamma;
  }
  png_fixed_point c[8];
  if (png_get_cHRM_fixed(png, pi, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
    info->has_chromaticities = 1;
    /* Fixed-point values are signed; a negative one becomes 0. */
    for (int i = 0; i < 8; ++i) info->chromaticities[i] = c[i] > 0 ? (unsigned)c[i] : 0;
  }
  png_charp name = NULL;
  int compression = 0;
  png_bytep profile = NULL;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(png, pi, &name, &compression, &profile, &profile_size)) {
    info->icc = profile;
    info->icc_size = profile_size;
  }
  png_bytep exif = NULL;
  png_uint_32 exif_size = 0;
  if (png_get_eXIf_1(png, pi, &exif_size, &exif)) {
    info->exif = exif;
    info->exif_size = exif_size;
  }
  return kPngOk;
}

PngResult PngStartRows(PngFile* file) {
  if (setjmp(file->jump)) return Outcome(file);
  png_structp png = file->png;
  const int type = png_get_color_type(png, file->info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    /* Scales to the full range: a 4-bit 5 becomes 85, a 1-bit 1 becomes 255. 16-bit gray stays as
       it is. */
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  /* tRNS too: a palette or gray with it would be expanded to alpha */
  png_set_strip_alpha(png);
  png_set_bgr(png);
#ifdef PNG_IGNORE_ADLER32
  /* The pixels' stream is guarded by every IDAT chunk's CRC, still checked;
   * zlib's Adler-32 of the same bytes would cost a tenth of the decode. */
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  /* Must follow every png_set call above, as it fixes the row layout they produce. */
  png_read_update_info(png, file->info);
  return kPngOk;
}

/* `row` needs 3 bytes a pixel, or 6 at 16 bits: a row 4 pixels wide takes 12 or 24. */
PngResult PngReadRow(PngFile* file, unsigned char* row) {
  if (setjmp(file->jump)) return Outcome(file);
  png_read_row(file->png, row, NULL);
  return kPngOk;
}

const char* PngMessage(const PngFile* file) { return file->message; }

void PngClose(PngFile* file) {
  if (file == NULL) return;
  /* The info is still NULL when PngOpen fails early. The handle goes last, because it holds the
     pointers being destroyed. */
  png_destroy_read_struct(&file->png, file->info ? &file->info : NULL, NULL);
  free(file);
}
