/*
 * Makes WebP bytes through libwebp's encoder and muxer, and decodes them back. EncodeWebp writes a
 * still; its bytes can go on to WithChunks for metadata, and EncodeAnimation calls it for each
 * frame before muxing. A refusal by the encoder, the assembler or the decoder comes back as an
 * empty vector. Results are copied out before the library's own buffers are released.
 */
#include "support/webp_writer.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>

namespace webp_files {

Bytes EncodeWebp(const WebpFrame& f) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
  config.lossless = f.lossless;
  config.quality = float(f.quality);
  config.exact = 1;  // the colour under transparent pixels kept
  // Set before the import, which fills ARGB or YUV planes according to it.
  picture.use_argb = f.lossless;
  picture.width = f.width;
  picture.height = f.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  Bytes out;
  bool alpha = false;
  // Alphas sit at 3, 7, 11 and so on; one 254 among them selects the RGBA import.
  for (std::size_t i = 3; i < f.rgba.size(); i += 4) alpha |= f.rgba[i] != 255;
  const bool imported = alpha ? WebPPictureImportRGBA(&picture, f.rgba.data(), f.width * 4)
                              : WebPPictureImportRGBX(&picture, f.rgba.data(), f.width * 4);
  if (imported && WebPEncode(&config, &picture)) out.assign(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return out;
}

Bytes WithChunks(const Bytes& webp, const Bytes& exif, const Bytes& icc) {
  const WebPData in{webp.data(), webp.size()};
  WebPMux* mux = WebPMuxCreate(&in, 1);
  if (!mux) return {};
  if (!exif.empty()) {
    const WebPData chunk{exif.data(), exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  }
  if (!icc.empty()) {
    const WebPData chunk{icc.data(), icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  Bytes out;
  // Assembly allocates a new buffer, so it is cleared apart from the mux.
  if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

Bytes EncodeAnimation(int width, int height, const std::vector<WebpFrame>& frames) {
  WebPMux* mux = WebPMuxNew();
  std::vector<Bytes> streams;
  // The streams stay alive while the frame infos point into them.
  for (const WebpFrame& f : frames) streams.push_back(EncodeWebp(f));
  bool ok = true;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    WebPMuxFrameInfo info{};
    info.bitstream = {streams[i].data(), streams[i].size()};
    info.x_offset = frames[i].x;
    info.y_offset = frames[i].y;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    // Without blending a frame replaces the canvas pixels it covers, alpha included.
    info.blend_method = WEBP_MUX_NO_BLEND;
    ok &= WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
  }
  // Transparent background, and a loop count of 0, which repeats without end.
  const WebPMuxAnimParams params{0, 0};
  ok &= WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
  ok &= WebPMuxSetCanvasSize(mux, width, height) == WEBP_MUX_OK;
  WebPData assembled;
  WebPDataInit(&assembled);
  Bytes out;
  if (ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

Bytes DecodeWithLibwebp(const Bytes& webp) {
  int w = 0, h = 0;
  std::uint8_t* rgb = WebPDecodeRGB(webp.data(), webp.size(), &w, &h);
  if (!rgb) return {};
  // Widened first, so the product is not computed in int.
  Bytes out(rgb, rgb + std::size_t(w) * h * 3);
  WebPFree(rgb);
  return out;
}

Bytes Opaque(const Bytes& rgb) {
  Bytes rgba;
  // An incomplete last pixel is dropped: 7 bytes give two pixels.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return rgba;
}

}  // namespace webp_files
