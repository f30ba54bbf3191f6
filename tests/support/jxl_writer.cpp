/*
 * Turns integer samples into a JPEG XL file in memory through libjxl, and reads such a file back
 * with the same library as 8-bit samples. Encoding follows libjxl's order: basic info, colour,
 * frame settings, one frame, close, then output drained into a growing buffer. Decoding is a loop
 * over the events the decoder reports. Both directions answer a failure with an empty vector.
 */
#include "support/jxl_writer.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

namespace jxl_files {

Bytes EncodeJxl(const JxlPicture& p) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = p.width;
  info.ysize = p.height;
  info.bits_per_sample = p.bits;
  info.num_color_channels = p.channels;
  info.orientation = JxlOrientation(p.orientation);
  // Lossless coding needs the original profile; otherwise libjxl would convert the samples to its
  // own XYB space.
  info.uses_original_profile = p.lossless;
  Bytes out;
  bool ok = JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS;
  if (!p.icc.empty()) {
    ok &= JxlEncoderSetICCProfile(enc, p.icc.data(), p.icc.size()) == JXL_ENC_SUCCESS;
  } else {
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, p.channels == 1);
    ok &= JxlEncoderSetColorEncoding(enc, &colour) == JXL_ENC_SUCCESS;
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (p.lossless) {
    ok &= JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS;
  } else {
    ok &= JxlEncoderSetFrameDistance(settings, p.distance) == JXL_ENC_SUCCESS;
  }
  const JxlPixelFormat format{std::uint32_t(p.channels),
                              p.bits > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Bytes pixels;
  for (const std::uint16_t v : p.samples) {
    // The format is declared native-endian, so copying a sample's two bytes in memory order is
    // right on either kind of machine.
    if (p.bits > 8) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
      pixels.insert(pixels.end(), b, b + 2);
    } else {
      pixels.push_back(std::uint8_t(v));
    }
  }
  ok &= JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
  // Says that no frame follows, which lets the encoder finish the file.
  JxlEncoderCloseInput(enc);
  out.resize(1 << 16);
  std::uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
  while (ok && status == JXL_ENC_NEED_MORE_OUTPUT) {
    status = JxlEncoderProcessOutput(enc, &next, &avail);
    if (status == JXL_ENC_NEED_MORE_OUTPUT) {
      // Growing may move the storage, so the write position is kept as an offset. With the first
      // 65536 bytes full, the buffer becomes 131072 and 65536 are free again.
      const size_t used = next - out.data();
      out.resize(out.size() * 2);
      next = out.data() + used;
      avail = out.size() - used;
    }
  }
  if (!ok || status != JXL_ENC_SUCCESS)
    out.clear();
  else
    out.resize(next - out.data());
  JxlEncoderDestroy(enc);
  return out;
}

Bytes DecodeWithLibjxl(const Bytes& file) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  // Samples stay in stored order; otherwise libjxl would apply the file's orientation.
  JxlDecoderSetKeepOrientation(dec, JXL_TRUE);
  JxlDecoderSetInput(dec, file.data(), file.size());
  JxlDecoderCloseInput(dec);
  JxlBasicInfo info{};
  Bytes out;
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
    // Basic info comes before the request for a buffer, so the size and channel count are known by
    // then.
    if (s == JXL_DEC_BASIC_INFO) {
      JxlDecoderGetBasicInfo(dec, &info);
      format.num_channels = info.num_color_channels;
      out.resize(std::size_t(info.xsize) * info.ysize * format.num_channels);
    } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      JxlDecoderSetImageOutBuffer(dec, &format, out.data(), out.size());
    } else if (s == JXL_DEC_FULL_IMAGE || s == JXL_DEC_SUCCESS) {
      break;
    } else {
      // Input is already closed, so a truncated file ends here too.
      out.clear();
      break;
    }
  }
  JxlDecoderDestroy(dec);
  return out;
}

}  // namespace jxl_files
