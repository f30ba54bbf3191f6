// The HEIF/AVIF decoder over files libheif's own encoders (x265, aom) write
// at test time: each kind equal to libheif's decode (rounded to 8 bits by
// the one rule), the eight turns as the file's transformations say, the
// colour description, and cut, damaged and lying files with their reasons.
#include "graphics/heif_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/picture_formats.h"
#include "support/decoded_checks.h"
#include "support/heif_writer.h"

namespace {

using decoded::Bytes;
using decoded::Outcome;
using decoded::RgbRows;
using heif_files::HeifPicture;

Outcome Decode(const Bytes& file, const LoadBudget& budget = decoded::kBudget) {
  MemorySource source(file);
  Outcome out;
  try {
    out.picture = DecodePicture(source, budget);
  } catch (const Exception& e) {
    out.reason = e.Reason();
    out.message = e.Message();
  }
  return out;
}

HeifPicture Smooth(bool av1, int bits, int w = 64, int h = 32) {
  HeifPicture p;
  p.av1 = av1;
  p.width = w;
  p.height = h;
  p.bits = bits;
  const int top = (1 << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (const int v : {x * top / w, y * top / h, top / 3}) p.rgb.push_back(std::uint16_t(v));
  return p;
}

// (Debian's aom asserts on 10-bit 4:2:0 through libheif 1.15: AV1 is
// written at 8 and 12 bits, HEVC at 8 and 10.)
TEST(HeifDecoderTest, EveryKindEqualsLibheifsOwnDecode) {
  struct Case {
    bool av1;
    int bits;
    PictureFormatId id;
    const char* kind;
  };
  for (const Case& c : {Case{false, 8, PictureFormatId::kHeif, "HEIF, HEVC, 8-bit"},
                        Case{false, 10, PictureFormatId::kHeif, "HEIF, HEVC, 10-bit"},
                        Case{true, 8, PictureFormatId::kAvif, "AVIF, AV1, 8-bit"},
                        Case{true, 12, PictureFormatId::kAvif, "AVIF, AV1, 12-bit"}}) {
    SCOPED_TRACE(c.kind);
    const HeifPicture picture = Smooth(c.av1, c.bits);
    const Bytes file = heif_files::EncodeHeif(picture);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(FormatOfContent(file), &PictureFormatOf(c.id));
    int w = 0, h = 0;
    const std::vector<std::uint16_t> reference = heif_files::DecodeWithLibheif(file, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    testing::internal::CaptureStderr();
    const Outcome out = Decode(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(out.picture) << out.message;
    const DecodedPicture& p = *out.picture;
    EXPECT_EQ(p.format, c.id);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.bits_per_sample, c.bits);
    EXPECT_EQ(p.stored_width, 64);  // libheif says the size as shown alone
    EXPECT_EQ(p.stored_height, 32);
    // (v * 255 + top / 2) / top: for 16 bits, (v * 255 + 32767) / 65535.
    const std::uint32_t top = (1u << c.bits) - 1;
    Bytes expected, written;
    for (const std::uint16_t v : reference)
      expected.push_back(std::uint8_t((v * 255 + top / 2) / top));
    for (const std::uint16_t v : picture.rgb)
      written.push_back(std::uint8_t((v * 255 + top / 2) / top));
    const Bytes rows = RgbRows(*p.pixels);
    EXPECT_EQ(rows, expected);
    EXPECT_LE(decoded::MostDifference(rows, written), 24);  // lossy, yet near
  }
}

TEST(HeifDecoderTest, TheFilesTransformationsTurnThePictureOnce) {
  for (const bool av1 : {false, true}) {
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(av1 ? "AVIF " : "HEIF ") + std::to_string(o));
      HeifPicture p;
      p.av1 = av1;
      p.width = 48;
      p.height = 32;
      for (const std::uint8_t v : decoded::LetterPicture(16)) p.rgb.push_back(v);
      p.orientation = o;
      const Outcome out = Decode(heif_files::EncodeHeif(p));
      ASSERT_TRUE(out.picture) << out.message;
      EXPECT_EQ(decoded::Letters(*out.picture->pixels, 16), decoded::kShownFor[o]);
      EXPECT_EQ(out.picture->orientation, Orientation::kAsStored);  // libheif turned it
      EXPECT_EQ(out.picture->pixels->Width(), o >= 5 ? 32 : 48);
    }
  }
}

TEST(HeifDecoderTest, TheColourDescriptionAndProfileAreHandedOver) {
  HeifPicture p = Smooth(true, 8, 16, 16);
  p.nclx = true;
  p.icc = {0, 0, 0, 12, 'a', 'c', 's', 'p', 1, 2, 3, 4};
  const Outcome out = Decode(heif_files::EncodeHeif(p));
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(out.picture->colour.icc, p.icc);
  ASSERT_TRUE(out.picture->colour.nclx);
  EXPECT_EQ(out.picture->colour.nclx->primaries, 1);
  EXPECT_EQ(out.picture->colour.nclx->transfer, 13);
  EXPECT_EQ(out.picture->colour.nclx->matrix, 6);
  EXPECT_TRUE(out.picture->colour.nclx->full_range);
}

// The offset of the first box or field named `fourcc`.
std::size_t Find(const Bytes& file, const char* fourcc) {
  const auto at = std::search(file.begin(), file.end(), fourcc, fourcc + 4);
  EXPECT_NE(at, file.end()) << fourcc;
  return std::size_t(at - file.begin());
}

void PutBig32(Bytes& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

TEST(HeifDecoderTest, BadFilesGiveTheirReasons) {
  for (const bool av1 : {false, true}) {
    const Bytes good = heif_files::EncodeHeif(Smooth(av1, 8, 16, 16));
    ASSERT_FALSE(good.empty());
    const std::string name = av1 ? "AVIF" : "HEIF";
    struct Case {
      std::string name;
      Bytes file;
      ErrorReason reason;
      std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"cut in its coded data", Bytes(good.begin(), good.end() - 40),
                     ErrorReason::kDamaged, "the file is cut short, so its boxes cannot be read"});
    // libheif steps over a box cut short, then misses it: damaged.
    cases.push_back({"cut in its boxes", Bytes(good.begin(), good.begin() + 60),
                     ErrorReason::kDamaged, "No 'meta' box"});
    {
      Bytes f = good;
      std::memcpy(&f[Find(f, "meta")], "xxxx", 4);
      cases.push_back(
          {"no meta box", f, ErrorReason::kDamaged, "The " + name + " picture is damaged"});
    }
    {
      Bytes f(good.begin(), good.begin() + 24);  // ftyp alone
      PutBig32(f, 0, 24);
      cases.push_back(
          {"ftyp alone", f, ErrorReason::kDamaged, "The " + name + " picture is damaged"});
    }
    {
      // A giant: ispe says 60000 x 60000 (of a picture that has no crop).
      Bytes f = heif_files::EncodeHeif(Smooth(av1, 8, 64, 64));
      const std::size_t ispe = Find(f, "ispe");
      PutBig32(f, ispe + 8, 60000);
      PutBig32(f, ispe + 12, 60000);
      cases.push_back({"a giant ispe", f, ErrorReason::kOverBudget, "it needs"});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ", " + c.name);
      testing::internal::CaptureStderr();
      const Outcome out = Decode(c.file);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_FALSE(out.picture);
      EXPECT_EQ(out.reason, c.reason) << out.message;
      EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
    }
  }
}

// A fuzzer's find: a grid whose own box gives an output of 16144 x 65031
// for a picture whose ispe says 64 x 64. libheif allocated the grid's
// output (1 GB) past the budget; now it is refused, as damaged, with no
// more than the weighed size allocated.
TEST(HeifDecoderTest, AGridLargerThanItsPictureIsRefusedNotAllocated) {
  std::ifstream in(GRAYPEEL_SOURCE_DIR "/fuzz/picture_regressions/heif-grid-larger-than-its-ispe",
                   std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  const Outcome out = Decode(file, LoadBudget{{}, std::uint64_t(16) << 20});
  EXPECT_FALSE(out.picture);
  EXPECT_EQ(out.reason, ErrorReason::kDamaged) << out.message;
  EXPECT_NE(out.message.find("larger than the picture it makes"), std::string::npos) << out.message;
}

TEST(HeifDecoderTest, TheBrandsChooseTheRow) {
  const auto head = [](const char* brand) {
    Bytes h = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
    h.insert(h.end(), brand, brand + 4);
    h.insert(h.end(), 4, 0);
    return h;
  };
  for (const char* brand : {"heic", "heix", "mif1", "msf1", "hevc"})
    EXPECT_EQ(FormatOfContent(head(brand)), &PictureFormatOf(PictureFormatId::kHeif)) << brand;
  for (const char* brand : {"avif", "avis"})
    EXPECT_EQ(FormatOfContent(head(brand)), &PictureFormatOf(PictureFormatId::kAvif)) << brand;
  for (const char* brand : {"isom", "mp42", "qt  "})
    EXPECT_EQ(FormatOfContent(head(brand)), nullptr) << brand;
}

}  // namespace
