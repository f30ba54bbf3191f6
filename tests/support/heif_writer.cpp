/*
 * Turns interleaved R,G,B samples into a HEIF or AVIF file in memory and decodes such a file back
 * to samples, both through libheif. Encoding fills an image plane, hands it to an encoder within a
 * context, and has the context write itself out through a callback into a byte vector. On both
 * sides samples are 16-bit values without row padding, while libheif's planes hold one byte a
 * sample at 8 bits and two above that. A failed encode or decode comes back as an empty vector.
 */
#include "support/heif_writer.h"

#include <libheif/heif.h>

#include <cstring>

namespace heif_files {
namespace {

// Called back by heif_context_write, with `user` being the vector passed there. It appends, so
// output arriving in several pieces stays in order.
heif_error Write(heif_context*, const void* data, size_t size, void* user) {
  auto& out = *static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

Bytes EncodeHeif(const HeifPicture& p) {
  const heif_compression_format format = p.av1 ? heif_compression_AV1 : heif_compression_HEVC;
  if (!heif_have_encoder_for_format(format)) return {};
  heif_context* context = heif_context_alloc();
  heif_image* image = nullptr;
  const bool wide = p.bits > 8;
  heif_image_create(p.width, p.height, heif_colorspace_RGB,
                    wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, p.bits);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width * 3; ++x) {
      // `rgb` must hold width * height * 3 samples. Its rows are packed, whereas the plane's are
      // `stride` bytes apart, hence the two separate index sums.
      const std::uint16_t v = p.rgb[std::size_t(y) * p.width * 3 + x];
      if (wide) {
        // Low byte first, to match the _LE chroma: a 10-bit 1023 (0x3FF) is stored as 0xFF, 0x03.
        plane[y * stride + x * 2] = std::uint8_t(v);
        plane[y * stride + x * 2 + 1] = std::uint8_t(v >> 8);
      } else {
        plane[y * stride + x] = std::uint8_t(v);
      }
    }
  if (!p.icc.empty()) heif_image_set_raw_color_profile(image, "prof", p.icc.data(), p.icc.size());
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  if (p.nclx) heif_image_set_nclx_color_profile(image, nclx);

  heif_encoder* encoder = nullptr;
  Bytes out;
  if (heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, p.quality);
    heif_encoder_set_logging_level(encoder, 0);
    // 4:2:0, as cameras write (and the profile every depth has).
    heif_encoder_set_parameter_string(encoder, "chroma", "420");
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The cast relies on libheif numbering its orientations as EXIF does, 1 to 8 with 1 upright.
    options->image_orientation = heif_orientation(p.orientation);
    options->output_nclx_profile = p.nclx ? nclx : nullptr;
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, options, &handle).code ==
        heif_error_Ok) {
      heif_writer writer{1, Write};
      // A write that fails midway may have appended bytes already; clearing them keeps empty as
      // the sign of failure.
      if (heif_context_write(context, &writer, &out).code != heif_error_Ok) out.clear();
      heif_image_handle_release(handle);
    }
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
  }
  heif_nclx_color_profile_free(nclx);
  heif_image_release(image);
  heif_context_free(context);
  return out;
}

std::vector<std::uint16_t> DecodeWithLibheif(const Bytes& file, int* width, int* height) {
  std::vector<std::uint16_t> rgb;
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  // The context reads straight from `file`, which therefore has to stay alive until the context is
  // freed below.
  if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code ==
          heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
    const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB,
                          wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                          nullptr)
            .code == heif_error_Ok) {
      int stride = 0;
      const std::uint8_t* plane =
          heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
      *width = heif_image_get_width(image, heif_channel_interleaved);
      *height = heif_image_get_height(image, heif_channel_interleaved);
      for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width * 3; ++x)
          rgb.push_back(
              wide ? std::uint16_t(plane[y * stride + 2 * x] | plane[y * stride + 2 * x + 1] << 8)
                   : plane[y * stride + x]);
    }
  }
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return rgb;
}

}  // namespace heif_files
