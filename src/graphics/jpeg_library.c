/*
 * Runs libjpeg's decompressor on input pulled through the caller's callbacks and turns its fatal
 * errors into result codes. The order is JpegOpen, JpegReadInfo, JpegStart, JpegReadRow for the
 * rows from the top, then JpegClose. libjpeg's callbacks find their JpegFile through cinfo->err,
 * and Fail leaves libjpeg by jumping back to the entry point that was called. Input that ends
 * early is no error in itself: FillInput feeds an end marker, NoteEnd records how far the data
 * went, and JpegRowsReached reports it.
 */
#include "graphics/jpeg_library.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* jpeglib.h needs stdio.h before it */
#include <jerror.h>
#include <jpeglib.h>

/* A piece's number is one byte and counts from 1, so 256 slots take any value as an index; slot 0
   stays null. */
#define kMostIccPieces 256

struct JpegFile {
  struct jpeg_error_mgr errors; /* first: libjpeg's err pointer is ours */
  /* Set afresh by each entry point that may fail, since a jump into a function that has already
     returned is undefined. */
  jmp_buf jump;
  struct jpeg_decompress_struct cinfo;
  struct jpeg_source_mgr source;
  JpegInput input;
  int created;
  /* Stays set once the input has given nothing; rows_reached means something only from then on. */
  int ran_out;
  unsigned rows_reached;
  JpegResult failure;
  char message[JMSG_LENGTH_MAX];
  /* APP1 and APP2 as read */
  unsigned char* exif;
  unsigned exif_size;
  unsigned char* icc_piece[kMostIccPieces];
  unsigned icc_piece_size[kMostIccPieces];
  int icc_count, icc_mixed;
  /* marker_bytes counts the kept ICC segments with their 14-byte heads; EXIF is not counted
     against the bound. */
  size_t marker_bytes, max_marker_bytes;
  unsigned char* icc;
  unsigned icc_size;
  /* A segment's 16-bit length counts its own two bytes, so at most 65533 bytes land here. */
  unsigned char marker[65536];
};

static const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

/* libjpeg requires that error_exit does not return. The message is formatted before the jump, so
   JpegMessage can give it afterwards. */
static void Fail(j_common_ptr cinfo) {
  JpegFile* file = (JpegFile*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, file->message);
  switch (cinfo->err->msg_code) {
    case JERR_BAD_PRECISION:
    case JERR_ARITH_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
      file->failure = kJpegKindNotRead;
      break;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
      file->failure = kJpegNoMemory;
      break;
    default:
      /* Once the input has ended, an error not listed above is put down to the cut, not to broken
         data. */
      file->failure = file->ran_out ? kJpegCut : kJpegBroken;
      break;
  }
  longjmp(file->jump, 1);
}

/* Takes the place of libjpeg's own handler, so warnings, such as the one for FillInput's end
   marker, are neither printed nor counted, and decoding goes on. */
static void Message(j_common_ptr cinfo, int level) {
  (void)cinfo;
  (void)level;
}

static void Output(j_common_ptr cinfo) { (void)cinfo; }

static void InitSource(j_decompress_ptr cinfo) { (void)cinfo; }

/* What rows hold data once the input ends: a sequential stream's iMCU rows
 * completed; a progressive one's all, once its first scan was whole. */
static void NoteEnd(JpegFile* file) {
  j_decompress_ptr cinfo = &file->cinfo;
  file->ran_out = 1;
  if (cinfo->global_state < 202 /* DSTATE_START: no header yet */) {
    file->rows_reached = 0;
  } else if (cinfo->progressive_mode && cinfo->input_scan_number > 1) {
    file->rows_reached = cinfo->image_height;
  } else {
    /* With 4:2:0 an iMCU row is 2 * 8 = 16 pixel rows: input ending in the sixth leaves
       input_iMCU_row at 5, so 80 rows. The last one may overhang the picture, hence the limit to
       image_height. */
    const unsigned long rows =
        (unsigned long)cinfo->input_iMCU_row * (unsigned long)cinfo->max_v_samp_factor * DCTSIZE;
    file->rows_reached = rows < cinfo->image_height ? (unsigned)rows : cinfo->image_height;
  }
}

/* Never returns FALSE, so libjpeg never suspends; NextByte and JpegReadRow count on that and check
   no result. */
static boolean FillInput(j_decompress_ptr cinfo) {
  JpegFile* file = (JpegFile*)cinfo->err;
  const unsigned char* data = NULL;
  const size_t got = file->ran_out ? 0 : file->input.next(file->input.context, &data);
  if (got == 0) {
    /* As libjpeg's own sources do: an end marker, which it warns of. */
    if (!file->ran_out) NoteEnd(file);
    cinfo->src->next_input_byte = kFakeEnd;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
  }
  cinfo->src->next_input_byte = data;
  cinfo->src->bytes_in_buffer = got;
  return TRUE;
}

static void SkipInput(j_decompress_ptr cinfo, long count) {
  JpegFile* file = (JpegFile*)cinfo->err;
  struct jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  if ((size_t)count <= src->bytes_in_buffer) {
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
    return;
  }
  /* Skipping 1000 bytes with 300 held drops those and has the input skip 700; the emptied buffer
     makes the next read call FillInput. */
  count -= (long)src->bytes_in_buffer;
  src->bytes_in_buffer = 0;
  if (!file->ran_out) file->input.skip(file->input.context, (size_t)count);
}

static void TermSource(j_decompress_ptr cinfo) { (void)cinfo; }

static int NextByte(j_decompress_ptr cinfo) {
  struct jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0) (*src->fill_input_buffer)(cinfo);
  src->bytes_in_buffer--;
  return *src->next_input_byte++;
}

/* APP1 and APP2: EXIF and the pieces of an ICC profile are kept (within the
 * bound); any other is stepped over. */
static boolean ReadAppMarker(j_decompress_ptr cinfo) {
  JpegFile* file = (JpegFile*)cinfo->err;
  const int code = cinfo->unread_marker;
  const int high = NextByte(cinfo);
  const unsigned length = (unsigned)(high << 8 | NextByte(cinfo));
  if (length < 2 || file->ran_out) return TRUE;
  const unsigned size = length - 2;
  for (unsigned i = 0; i < size; ++i) {
    /* Kept or not, the segment is read to its end, so that libjpeg goes on at the next marker. One
       cut short is dropped. */
    file->marker[i] = (unsigned char)NextByte(cinfo);
    if (file->ran_out) return TRUE;
  }
  const unsigned char* m = file->marker;
  if (code == JPEG_APP0 + 1 && size >= 6 && memcmp(m, "Exif\0\0", 6) == 0 && !file->exif) {
    file->exif = (unsigned char*)malloc(size - 6);
    if (file->exif) {
      memcpy(file->exif, m + 6, size - 6);
      file->exif_size = size - 6;
    }
  } else if (code == JPEG_APP0 + 2 && size >= 14 && memcmp(m, "ICC_PROFILE\0", 12) == 0) {
    const int seq = m[12], count = m[13];
    if (file->icc_count == 0) file->icc_count = count;
    /* A differing count, a number out of range, a repeated piece or too many bytes gives up the
       whole profile, while the picture still decodes. */
    if (count != file->icc_count || seq == 0 || seq > count || file->icc_piece[seq] ||
        file->marker_bytes + size > file->max_marker_bytes) {
      file->icc_mixed = 1;
      return TRUE;
    }
    file->icc_piece[seq] = (unsigned char*)malloc(size - 14);
    if (!file->icc_piece[seq]) {
      file->icc_mixed = 1;
      return TRUE;
    }
    memcpy(file->icc_piece[seq], m + 14, size - 14);
    file->icc_piece_size[seq] = size - 14;
    file->marker_bytes += size;
  }
  return TRUE;
}

/* The pieces in their order, when every one from 1 to the count is there. */
static void JoinProfile(JpegFile* file) {
  if (file->icc_mixed || file->icc_count == 0) return;
  size_t total = 0;
  for (int i = 1; i <= file->icc_count; ++i) {
    if (!file->icc_piece[i]) return;
    total += file->icc_piece_size[i];
  }
  if (total == 0 || (file->icc = (unsigned char*)malloc(total)) == NULL) return;
  for (int i = 1; i <= file->icc_count; ++i) {
    /* icc_size is also the write offset: it starts at 0 and ends as the total. */
    memcpy(file->icc + file->icc_size, file->icc_piece[i], file->icc_piece_size[i]);
    file->icc_size += file->icc_piece_size[i];
  }
}

JpegFile* JpegOpen(const JpegInput* input, size_t max_marker_bytes) {
  /* volatile: kept across the jump */
  JpegFile* volatile file = (JpegFile*)calloc(1, sizeof(JpegFile));
  if (file == NULL) return NULL;
  file->input = *input;
  file->max_marker_bytes = max_marker_bytes;
  /* The handlers must be in place before jpeg_create_decompress, which can already fail; it clears
     the rest of cinfo, so the source and marker processors are set after it. */
  file->cinfo.err = jpeg_std_error(&file->errors);
  file->errors.error_exit = Fail;
  file->errors.emit_message = Message;
  file->errors.output_message = Output;
  if (setjmp(file->jump)) {
    JpegClose(file);
    return NULL;
  }
  jpeg_create_decompress(&file->cinfo);
  file->created = 1;
  file->source.init_source = InitSource;
  file->source.fill_input_buffer = FillInput;
  file->source.skip_input_data = SkipInput;
  file->source.resync_to_restart = jpeg_resync_to_restart;
  file->source.term_source = TermSource;
  file->cinfo.src = &file->source;
  jpeg_set_marker_processor(&file->cinfo, JPEG_APP0 + 1, ReadAppMarker);
  jpeg_set_marker_processor(&file->cinfo, JPEG_APP0 + 2, ReadAppMarker);
  return file;
}

static JpegColours ColoursOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return kJpegGray;
    case JCS_YCbCr:
      return kJpegYCbCr;
    case JCS_RGB:
      return kJpegRgb;
    case JCS_CMYK:
      return kJpegCmyk;
    case JCS_YCCK:
      return kJpegYcck;
    default:
      return kJpegOtherColours;
  }
}

JpegResult JpegReadInfo(JpegFile* file, JpegInfo* info) {
  memset(info, 0, sizeof *info);
  if (setjmp(file->jump)) return file->failure;
  j_decompress_ptr cinfo = &file->cinfo;
  jpeg_read_header(cinfo, TRUE);
  JoinProfile(file);
  info->width = cinfo->image_width;
  info->height = cinfo->image_height;
  info->components = cinfo->num_components;
  info->colours = ColoursOf(cinfo->jpeg_color_space);
  info->adobe = cinfo->saw_Adobe_marker;
  info->progressive = cinfo->progressive_mode;
  info->arithmetic = cinfo->arith_code;
  for (int i = 0; i < cinfo->num_components && i < 4; ++i) {
    info->h_sampling[i] = cinfo->comp_info[i].h_samp_factor;
    info->v_sampling[i] = cinfo->comp_info[i].v_samp_factor;
  }
  /* These pointers are lent: JpegClose frees what they point to. */
  info->exif = file->exif;
  info->exif_size = file->exif_size;
  info->icc = file->icc;
  info->icc_size = file->icc_size;
  const int four = info->colours == kJpegCmyk || info->colours == kJpegYcck;
  info->output_components = four ? 4 : 3;
  return kJpegOk;
}

JpegResult JpegStart(JpegFile* file, unsigned long max_memory) {
  if (setjmp(file->jump)) return file->failure;
  j_decompress_ptr cinfo = &file->cinfo;
  /* The field is a long, which has 32 bits on some platforms. It must be set before
     jpeg_start_decompress, which allocates the large buffers. */
  cinfo->mem->max_memory_to_use = (long)(max_memory > 0x7FFFFFFFul ? 0x7FFFFFFFul : max_memory);
  const J_COLOR_SPACE space = cinfo->jpeg_color_space;
  cinfo->out_color_space = space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGR;
  /* For a progressive stream this call reads all the scans, so its input can run out here, before
     the first row is asked for. */
  jpeg_start_decompress(cinfo);
  return kJpegOk;
}

JpegResult JpegReadRow(JpegFile* file, unsigned char* row) {
  if (setjmp(file->jump)) return file->failure;
  JSAMPROW rows[1] = {row};
  jpeg_read_scanlines(&file->cinfo, rows, 1);
  return kJpegOk;
}

/* Input that has not run out counts as reaching the full height, even before all rows are read. */
unsigned JpegRowsReached(const JpegFile* file) {
  return file->ran_out ? file->rows_reached : file->cinfo.image_height;
}

const char* JpegMessage(const JpegFile* file) { return file->message; }

/* Also takes a half-opened file: calloc left unused pointers null, and created tells whether
   libjpeg has anything to destroy. */
void JpegClose(JpegFile* file) {
  if (file == NULL) return;
  if (file->created) jpeg_destroy_decompress(&file->cinfo);
  free(file->exif);
  for (int i = 0; i < kMostIccPieces; ++i) free(file->icc_piece[i]);
  free(file->icc);
  free(file);
}
