// The dispatch by content: a file's first bytes choose its format, never its
// name; BMP is a row like the others, through the BMP reader.
#include "graphics/picture_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/bmp_decoder.h"
#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"
#include "support/bmp_writer.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2^30 bytes, ample for the few pixels of these tests; a test that wants a refusal passes a budget
// of its own.
const LoadBudget kBudget{{}, std::uint64_t(1) << 30};

// The source lives only for this call, so the picture handed back must own its pixels and its
// profile.
DecodedPicture Decode(const Bytes& bytes, const LoadBudget& budget = kBudget) {
  MemorySource source(bytes);
  return DecodePicture(source, budget);
}

TEST(PictureFormatsTest, RowsAreInTheirIdsOrderWithNamesAndPatterns) {
  const auto formats = PictureFormats();
  ASSERT_FALSE(formats.empty());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    // Strictly less, so a duplicate id fails as well as one out of order.
    if (i > 0) {
      EXPECT_LT(formats[i - 1].id, formats[i].id);
    }
    // Addresses are compared, not contents: the lookup must return the table's own row, not a
    // copy.
    EXPECT_EQ(&PictureFormatOf(formats[i].id), &formats[i]);
    EXPECT_FALSE(formats[i].name.empty());
    EXPECT_EQ(formats[i].patterns.substr(0, 2), "*.") << formats[i].name;
  }
}

TEST(PictureFormatsTest, NoFormatMatchesNothingOrText) {
  EXPECT_EQ(FormatOfContent({}), nullptr);
  const std::string text = "hello, this is no picture";
  EXPECT_EQ(FormatOfContent({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
            nullptr);
  // No bytes, a few bytes and a longer run of zeros: each must end in an exception, so reaching
  // ADD_FAILURE means some decoder accepted it.
  for (const Bytes& bytes : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(100, 0)}) {
    try {
      Decode(bytes);
      ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Reason(), ErrorReason::kNotAPicture);
      EXPECT_TRUE(NamesPath(e.Reason()));
    }
  }
}

TEST(PictureFormatsTest, ABmpDecodesAsTheBmpReaderDecodesIt) {
  // Three pixels take 3 bytes at 8 bits and 9 at 24, neither a multiple of the 4 that BMP rows are
  // padded to, so a mistake in the padding shows.
  const bmp::TestPicture picture{3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0, 0xFFFFFF}};
  for (const int bits : {8, 24, 32}) {
    const Bytes file = bits == 8 ? bmp::BuildBmp(bmp::EncodeIndexed(picture, 8))
                                 : bmp::BuildBmp(bmp::EncodeDirect(picture, bits));
    ASSERT_EQ(FormatOfContent(file), &PictureFormatOf(PictureFormatId::kBmp));
    const DecodedPicture decoded = Decode(file);
    const BitmapHandle direct = DecodeBmp(file);
    ASSERT_TRUE(decoded.pixels);
    EXPECT_EQ(decoded.format, PictureFormatId::kBmp);
    EXPECT_EQ(decoded.pixels->Format(), direct->Format());
    // Asserted, not just expected: the memcmp below reads this many bytes from both buffers.
    ASSERT_EQ(decoded.pixels->Size(), direct->Size());
    EXPECT_EQ(std::memcmp(decoded.pixels->Data(), direct->Data(), direct->Size()), 0);
    EXPECT_EQ(decoded.stored_width, 3);
    EXPECT_EQ(decoded.stored_height, 2);
    EXPECT_EQ(decoded.orientation, Orientation::kAsStored);
    EXPECT_EQ(decoded.kind,
              bits == 8 ? "BMP, 8-bit palette" : "BMP, " + std::to_string(bits) + "-bit");
    EXPECT_TRUE(decoded.colour.Empty());
  }
}

TEST(PictureFormatsTest, ABmpsColourSpaceAndEmbeddedProfileAreHandedOver) {
  const bmp::TestPicture picture{2, 1, {0xFF0000, 0x00FF00}};
  bmp::BmpFields f = bmp::EncodeDirect(picture, 24);
  // 124 bytes is the V5 info header. Each offset patched below is 14, the length of the file
  // header, plus the field's place in the info header.
  f.header_size = 124;
  Bytes file = bmp::BuildBmp(f);
  // Writes the low byte first, as BMP stores numbers: 0x00023333 becomes 33 33 02 00. It indexes
  // the vector afresh on each call, so it still works after the insert below has moved the bytes.
  const auto put32 = [&file](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  const Bytes profile = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
  const std::size_t profile_at = file.size();
  file.insert(file.end(), profile.begin(), profile.end());
  put32(14 + 56, 0x4D424544);  // 'MBED'
  put32(14 + 60, 0x40000000);  // red X: 1.0 in 2.30
  put32(14 + 96, 0x00023333);  // red gamma: 2.2 in 16.16
  put32(14 + 108, 4);          // intent
  // The header counts the profile's offset from the info header, not from the start of the file,
  // hence less 14.
  put32(14 + 112, std::uint32_t(profile_at - 14));
  put32(14 + 116, std::uint32_t(profile.size()));
  const DecodedPicture decoded = Decode(file);
  ASSERT_TRUE(decoded.colour.bmp);
  EXPECT_EQ(decoded.colour.bmp->cs_type, 0x4D424544u);
  EXPECT_EQ(decoded.colour.bmp->endpoints[0], 0x40000000);
  EXPECT_EQ(decoded.colour.bmp->gamma[0], 0x00023333u);
  EXPECT_EQ(decoded.colour.bmp->intent, 4u);
  EXPECT_EQ(decoded.colour.icc, profile);

  // A profile said to lie past the end of the file is left out.
  put32(14 + 116, 1000);
  // Only the profile is dropped: the other colour fields and the pixels still arrive, and the
  // decode does not fail.
  const DecodedPicture past = Decode(file);
  ASSERT_TRUE(past.colour.bmp);
  EXPECT_TRUE(past.colour.icc.empty());
  ASSERT_TRUE(past.pixels);
}

// The colour fields alone, as "Open" > "*.Bmp" reads them beside its load:
// what the decode hands over, for the whole file; for every prefix of it at
// most that and never a throw; nothing for what is no BMP or no file.
TEST(PictureFormatsTest, ABmpsColourFieldsAloneAreWhatItsDecodeHandsOver) {
  bmp::BmpFields f = bmp::EncodeDirect({2, 1, {0xFF0000, 0x00FF00}}, 24);
  f.header_size = 124;
  Bytes file = bmp::BuildBmp(f);
  const auto put32 = [&file](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  const Bytes profile(300, 0x5A);
  const std::size_t profile_at = file.size();
  file.insert(file.end(), profile.begin(), profile.end());
  put32(14 + 56, 0x4D424544);  // 'MBED'
  put32(14 + 112, std::uint32_t(profile_at - 14));
  put32(14 + 116, std::uint32_t(profile.size()));
  MemorySource whole(file);
  const ColourInfo alone = ReadBmpColourInfo(whole);
  const DecodedPicture decoded = Decode(file);
  ASSERT_TRUE(alone.bmp && decoded.colour.bmp);
  EXPECT_EQ(alone.bmp->cs_type, decoded.colour.bmp->cs_type);
  EXPECT_EQ(alone.icc, decoded.colour.icc);
  EXPECT_EQ(alone.icc, profile);
  // Each prefix lacks at least the profile's last byte, so a profile cut short must come back
  // empty, not partial.
  for (std::size_t n = 0; n < file.size(); ++n) {
    MemorySource cut(std::span<const std::uint8_t>(file.data(), n));
    const ColourInfo part = ReadBmpColourInfo(cut);
    EXPECT_TRUE(part.icc.empty()) << n;  // the profile ends the file
    // Below 122 bytes the header ends before its intent field and no colour fields may be
    // reported; for longer prefixes nothing is claimed about them.
    if (n < 14 + 108) EXPECT_FALSE(part.bmp) << n;
  }
  // Only the first byte differs, so the colour fields are still in place and it is the signature
  // alone that must turn the file away.
  Bytes png = file;
  png[0] = 0x89;
  MemorySource not_bmp(png);
  EXPECT_TRUE(ReadBmpColourInfo(not_bmp).Empty());
  const TempDir dir("bmp_colours");
  EXPECT_TRUE(ReadBmpColourInfo((dir / "missing.bmp").string()).Empty());
  EXPECT_TRUE(ReadBmpColourInfo(dir.string()).Empty());
}

TEST(PictureFormatsTest, ABmpsErrorsAreTheBmpReadersAndItsBudgetTheCallers) {
  bmp::BmpFields f = bmp::EncodeDirect({2, 1, {0, 0}}, 24);
  // BMP allows one plane only. The signature still matches, so the reason is the BMP reader's
  // kNotValid and not kNotAPicture.
  f.planes = 2;
  try {
    Decode(bmp::BuildBmp(f));
    ADD_FAILURE();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kNotValid);
  }
  // The plane count is put right again, so that only the size can be refused: 100000 x 100000 x 3
  // bytes is 30 billion, against a budget of 1048576.
  f.planes = 1;
  f.width = 100000;
  f.height = 100000;
  try {
    Decode(bmp::BuildBmp(f), LoadBudget{{}, std::uint64_t(1) << 20});
    ADD_FAILURE();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kOverBudget);
  }
  // What the caller reserves counts too: a plane of doubles.
  f.width = 300;
  f.height = 300;
  const Bytes small = bmp::BuildBmp(f);
  // The budget is 360000 bytes and the pixels take 270000, which fits; 8 more bytes a pixel add
  // 720000, which does not.
  EXPECT_NO_THROW(Decode(small, LoadBudget{{}, 300 * 300 * 4}));
  EXPECT_THROW(Decode(small, LoadBudget{{false, 0, 8}, 300 * 300 * 4}), EOSError);
}

}  // namespace
