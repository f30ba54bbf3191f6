// A decode with its rows converted meanwhile on other threads: the picture
// is the plain decode's, exactly; every row is converted once, after its
// last write (a cut file's black rows are converted black); turned and
// interlaced pictures are converted after the decode; an error stops every
// thread before it reaches the caller.
#include "graphics/decode_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"
#include "support/bmp_writer.h"
#include "support/picture_files.h"
#include "support/tiff_writer.h"
#include "support/webp_writer.h"

namespace {

using pictures::Bytes;

const LoadBudget kBudget{{}, std::uint64_t(1) << 30};

// Copies each row of the picture into an output of its own and counts how
// often each row was converted; batches of 3 rows, so that a small picture
// has many.
class CopyRows final : public RowConversion {
 public:
  std::array<FreshRows, 2> Prepare(const PixelBuffer& picture) override {
    if (fail_in_prepare) throw std::runtime_error("no outputs");
    row_bytes_ = std::size_t(picture.Width()) * 3;
    copy_ = std::make_unique<PixelBuffer>(picture.Width(), picture.Height(), pf24bit);
    copy_data_ = copy_->Data();
    counts_ = std::make_unique<std::atomic<int>[]>(std::size_t(picture.Height()));
    ++prepared;
    return {copy_->Fresh(false, picture.Height()), FreshRows()};
  }
  std::int64_t BatchRows(int) const override { return 3; }
  void Convert(const PixelBuffer& picture, std::int64_t first, std::int64_t end) noexcept override {
    for (std::int64_t y = first; y < end; ++y) {
      std::memcpy(copy_data_ + std::size_t(y) * copy_->Stride(),
                  picture.Data() + std::size_t(y) * picture.Stride(), row_bytes_);
      counts_[std::size_t(y)].fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Rows not converted exactly once, and rows whose copy differs from the
  // picture as handed over.
  void Check(const PixelBuffer& picture) const {
    ASSERT_TRUE(copy_);
    int wrong_counts = 0, wrong_rows = 0;
    for (int y = 0; y < picture.Height(); ++y) {
      wrong_counts += counts_[std::size_t(y)].load() != 1;
      wrong_rows +=
          std::memcmp(copy_data_ + std::size_t(y) * copy_->Stride(),
                      picture.Data() + std::size_t(y) * picture.Stride(), row_bytes_) != 0;
    }
    EXPECT_EQ(wrong_counts, 0);
    EXPECT_EQ(wrong_rows, 0);
  }

  bool fail_in_prepare = false;
  int prepared = 0;

 private:
  std::size_t row_bytes_ = 0;
  std::unique_ptr<PixelBuffer> copy_;
  std::uint8_t* copy_data_ = nullptr;
  std::unique_ptr<std::atomic<int>[]> counts_;
};

// Busy R,G,B samples (top row first) of a w x h picture.
Bytes Samples(int w, int h) {
  Bytes s(std::size_t(w) * std::size_t(h) * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::uint8_t(i * 37 + i / 97);
  return s;
}

Bytes Png(int w, int h, bool interlaced = false, int orientation = 1, int bits = 8) {
  pictures::PngSpec made;
  made.width = w;
  made.height = h;
  made.bit_depth = bits;
  made.interlaced = interlaced;
  const Bytes samples = Samples(w, h);
  made.samples.assign(samples.begin(), samples.end());
  if (bits == 16)
    for (std::uint16_t& v : made.samples) v = std::uint16_t(v * 257 + 3);
  if (orientation != 1) made.exif = pictures::ExifWithOrientation(orientation);
  return pictures::WritePng(made);
}

Bytes Jpeg(int w, int h, bool progressive = false, int orientation = 1) {
  pictures::JpegSpec made;
  made.width = w;
  made.height = h;
  made.progressive = progressive;
  made.samples = Samples(w, h);
  if (orientation != 1) made.exif = pictures::ExifWithOrientation(orientation);
  return pictures::WriteJpeg(made);
}

Bytes Ppm(int w, int h) {
  const std::string header = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  Bytes file(header.begin(), header.end());
  const Bytes samples = Samples(w, h);
  file.insert(file.end(), samples.begin(), samples.end());
  return file;
}

// LZW strips of `rows_per_strip` rows (over 2 MiB of rows: on two threads).
Bytes Tiff(int w, int h, std::uint32_t rows_per_strip, int orientation = 1, int tile = 0) {
  tiff_files::TiffFields f;
  f.width = std::uint32_t(w);
  f.height = std::uint32_t(h);
  f.compression = 5;
  f.rows_per_strip = rows_per_strip;
  f.orientation = std::uint16_t(orientation);
  f.tile = std::uint32_t(tile);
  f.directory_first = tile == 0;
  f.samples = Samples(w, h);
  return tiff_files::WriteTiff(f);
}

// Lossless noise of w x h (over 1 MiB: read while it decodes), or lossy.
Bytes Webp(int w, int h, bool lossless = true, const Bytes& exif = {}) {
  webp_files::WebpFrame f;
  f.width = w;
  f.height = h;
  f.lossless = lossless;
  std::uint32_t seed = 3;
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c)
      f.rgba.push_back(std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24));
    f.rgba.push_back(255);
  }
  const Bytes file = webp_files::EncodeWebp(f);
  return exif.empty() ? file : webp_files::WithChunks(file, exif, {});
}

Bytes Cut(Bytes file, std::size_t tenths) {
  file.resize(file.size() * tenths / 10);
  return file;
}

struct Case {
  const char* name;
  Bytes file;
  bool overlaps;  // rows are converted while the decoder runs (given threads)
};

class DecodePipelineThreads : public ::testing::TestWithParam<int> {};

TEST_P(DecodePipelineThreads, ConvertsEveryRowOnceAfterItsLastWrite) {
  const int threads = GetParam();
  bmp::TestPicture small{5, 4, {}};
  for (int i = 0; i < 20; ++i) small.rgb.push_back(std::uint32_t(i) * 0x0B0D07u);
  const Case cases[] = {
      {"PNG", Png(37, 41), true},
      {"PNG, 16 bits", Png(29, 23, false, 1, 16), true},
      {"PNG, mirrored", Png(37, 41, false, 2), true},
      {"PNG, half turn", Png(37, 41, false, 3), false},
      {"PNG, a quarter turn", Png(37, 41, false, 6), false},
      {"PNG, interlaced", Png(37, 41, true), false},
      {"PNG, cut", Cut(Png(64, 48), 5), true},
      {"JPEG, baseline", Jpeg(64, 50), true},
      {"JPEG, progressive", Jpeg(64, 50, true), true},
      {"JPEG, turned 8", Jpeg(40, 24, false, 8), false},
      {"JPEG, cut", Cut(Jpeg(64, 64), 6), true},
      {"JPEG, progressive, cut", Cut(Jpeg(64, 64, true), 3), true},
      {"PNM", Ppm(31, 27), true},
      {"PNM, cut", Cut(Ppm(31, 27), 5), true},
      {"BMP, 24 bits", bmp::BuildBmp(bmp::EncodeDirect(small, 24)), false},
      {"TIFF, one thread", Tiff(37, 41, 3), true},
      {"TIFF, tiled", Tiff(40, 36, 0, 1, 16), true},
      {"TIFF, strips on threads", Tiff(1024, 700, 2), true},
      {"TIFF, strips on threads, mirrored", Tiff(1024, 700, 5, 2), true},
      {"TIFF, strips on threads, half turn", Tiff(1024, 700, 5, 3), false},
      {"TIFF, strips on threads, cut", Cut(Tiff(1024, 700, 3), 6), true},
      {"WebP, read while it decodes", Webp(700, 600), true},
      {"WebP, read while it decodes, cut", Cut(Webp(700, 600), 5), true},
      {"WebP, lossy", Webp(64, 48, false), true},
      {"WebP, a quarter turn", Webp(64, 48, true, pictures::ExifWithOrientation(6)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource plain_source(c.file);
    const DecodedPicture plain = DecodePicture(plain_source, kBudget);
    CopyRows copy;
    MemorySource source(c.file);
    const ConvertedPicture converted = DecodePictureConverting(source, kBudget, copy, threads);
    ASSERT_TRUE(converted.converted);
    const PixelBuffer& picture = *converted.picture.pixels;
    ASSERT_EQ(picture.Width(), plain.pixels->Width());
    ASSERT_EQ(picture.Height(), plain.pixels->Height());
    EXPECT_EQ(std::memcmp(picture.Data(), plain.pixels->Data(), picture.Size()), 0);
    EXPECT_EQ(converted.picture.cut_short, plain.cut_short);
    EXPECT_EQ(converted.picture.kind, plain.kind);
    EXPECT_EQ(copy.prepared, 1);
    copy.Check(picture);
    EXPECT_EQ(converted.overlapped, c.overlaps && threads > 1);
  }
}

TEST_P(DecodePipelineThreads, PicturesItDoesNotConvertAreHandedOverAsDecoded) {
  // A 32-bit BMP stays pf32bit, and an empty one has no pixels: the
  // conversion is the caller's.
  const bmp::TestPicture picture{3, 2, {1, 2, 3, 4, 5, 6}};
  for (const Bytes& file :
       {bmp::BuildBmp(bmp::EncodeDirect(picture, 32)), bmp::BuildBmp(bmp::BmpFields{})}) {
    CopyRows copy;
    MemorySource source(file);
    const ConvertedPicture converted = DecodePictureConverting(source, kBudget, copy, GetParam());
    EXPECT_FALSE(converted.converted);
    EXPECT_EQ(copy.prepared, 0);
  }
}

TEST_P(DecodePipelineThreads, AnErrorStopsEveryThreadFirst) {
  // A PNG whose last rows' data is broken: rows were converted meanwhile,
  // then the decode fails with the reason and no thread is left.
  Bytes broken = Png(300, 200);
  for (std::size_t i = broken.size() * 7 / 10; i < broken.size() - 20; ++i) broken[i] ^= 0x5A;
  CopyRows copy;
  MemorySource source(broken);
  try {
    DecodePictureConverting(source, kBudget, copy, GetParam());
    ADD_FAILURE() << "decoded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kDamaged);
  }
  // The outputs' maker failing stops the decode with its error.
  CopyRows refusing;
  refusing.fail_in_prepare = true;
  const Bytes good = Jpeg(32, 32);
  MemorySource again(good);
  EXPECT_THROW(DecodePictureConverting(again, kBudget, refusing, GetParam()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Threads, DecodePipelineThreads, ::testing::Values(1, 2, 4));

}  // namespace
