// ICC matrix/TRC profiles written by hand from primaries and curves, and the
// plain double-precision colour reference the colour tests check against.
// Nothing here comes from the colour library: the colorants are adapted to
// the profile connection space's D50 with Bradford, computed here.
//
//   IccFields f = MatrixProfile(kDisplayP3, SrgbTrc());  // then change any field
//   std::vector<std::uint8_t> bytes = BuildIcc(f);
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace icc {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

inline Vec3 Mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
inline Mat3 Mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}
inline Mat3 Inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

struct Xy {
  double x, y;
};
inline Vec3 XyzOf(Xy c) { return {c.x / c.y, 1.0, (1 - c.x - c.y) / c.y}; }

struct Primaries {
  Xy red, green, blue, white;
};
inline constexpr Xy kD65{0.3127, 0.3290};
inline constexpr Primaries kSrgb{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};
inline constexpr Primaries kDisplayP3{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65};
inline constexpr Primaries kAdobeRgb{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, kD65};
inline constexpr Primaries kRec2020{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65};

// RGB (linear) to XYZ in the primaries' own white, white Y = 1.
inline Mat3 RgbToXyz(const Primaries& p) {
  const Vec3 r = XyzOf(p.red), g = XyzOf(p.green), b = XyzOf(p.blue);
  const Mat3 m{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const Vec3 s = Mul(Inverse(m), XyzOf(p.white));
  Mat3 out = m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] *= s[j];
  return out;
}

inline constexpr Vec3 kD50{0.9642, 1.0, 0.8249};  // the connection space's white

// Bradford's adaptation from white `from` to white `to`.
inline Mat3 Bradford(const Vec3& from, const Vec3& to) {
  const Mat3 b{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec3 cf = Mul(b, from), ct = Mul(b, to);
  const Mat3 d{{{ct[0] / cf[0], 0, 0}, {0, ct[1] / cf[1], 0}, {0, 0, ct[2] / cf[2]}}};
  return Mul(Inverse(b), Mul(d, b));
}

// Decoding curves.
struct Trc {
  enum Kind { kGamma, kSrgb, kTable } kind = kGamma;
  double gamma = 2.2;
  std::vector<std::uint16_t> table;  // kTable: as stored
};
inline Trc GammaTrc(double g) { return {Trc::kGamma, g, {}}; }
inline Trc SrgbTrc() { return {Trc::kSrgb, 0, {}}; }

inline double SrgbDecode(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
inline double SrgbEncode(double y) {
  return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}
// A stored gamma as the file holds it (u8Fixed8 in a curv, s15Fixed16 in a para).
inline double Decode(const Trc& t, double c) {
  switch (t.kind) {
    case Trc::kGamma:
      return std::pow(c, t.gamma);
    case Trc::kSrgb:
      return SrgbDecode(c);
    case Trc::kTable: {
      const double pos = c * double(t.table.size() - 1);
      const std::size_t i = std::size_t(pos);
      const double f = pos - double(i);
      const double a = t.table[i], b = t.table[std::min(i + 1, t.table.size() - 1)];
      return (a + (b - a) * f) / 65535.0;
    }
  }
  return 0;
}

// Every field a fixture may want to get wrong.
struct IccFields {
  std::uint32_t version = 0x04300000;
  std::array<char, 4> device_class{'m', 'n', 't', 'r'};
  std::array<char, 4> colour_space{'R', 'G', 'B', ' '};
  std::array<char, 4> pcs{'X', 'Y', 'Z', ' '};
  std::string description = "test profile";
  Vec3 white = kD50;
  std::array<Vec3, 3> colorants{};  // rXYZ, gXYZ, bXYZ (D50-adapted)
  std::array<Trc, 3> trc;
  bool chad = true;
  Mat3 chad_matrix{};
  bool gray = false;  // a gray profile: kTRC and no colorants
  // A LUT profile instead: A2B0 as a lut16Type (the curve in its input
  // tables, a 2-point grid of XYZ, exact for the linear map), no colorants.
  bool lut = false;
  // A CMYK printer profile of the affine inks below (CmykLutTag); set
  // device_class and colour_space to match.
  bool cmyk = false;
};

// A matrix/TRC profile of the primaries: colorants adapted to D50 from the
// primaries' white with Bradford, as the format asks.
inline IccFields MatrixProfile(const Primaries& p, const Trc& trc,
                               std::string description = "test") {
  IccFields f;
  f.description = std::move(description);
  const Mat3 adapt = Bradford(Mul(RgbToXyz(p), Vec3{1, 1, 1}), kD50);
  const Mat3 m = Mul(adapt, RgbToXyz(p));
  for (int c = 0; c < 3; ++c) f.colorants[std::size_t(c)] = {m[0][c], m[1][c], m[2][c]};
  f.trc = {trc, trc, trc};
  f.chad_matrix = adapt;
  return f;
}

class Writer {
 public:
  std::vector<std::uint8_t> bytes;
  void U8(std::uint8_t v) { bytes.push_back(v); }
  void U16(std::uint32_t v) {
    U8(std::uint8_t(v >> 8));
    U8(std::uint8_t(v));
  }
  void U32(std::uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Sig(const char* s) {
    for (int i = 0; i < 4; ++i) U8(std::uint8_t(s[i]));
  }
  void S15(double v) { U32(std::uint32_t(std::int32_t(std::lround(v * 65536.0)))); }
  void Align() {
    while (bytes.size() % 4) U8(0);
  }
};

inline std::vector<std::uint8_t> XyzTag(const Vec3& v) {
  Writer w;
  w.Sig("XYZ ");
  w.U32(0);
  for (double c : v) w.S15(c);
  return w.bytes;
}

inline std::vector<std::uint8_t> CurveTag(const Trc& t) {
  Writer w;
  if (t.kind == Trc::kSrgb) {  // parametricCurveType, function 3
    w.Sig("para");
    w.U32(0);
    w.U16(3);
    w.U16(0);
    for (double v : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) w.S15(v);
    return w.bytes;
  }
  w.Sig("curv");
  w.U32(0);
  if (t.kind == Trc::kGamma) {
    w.U32(1);
    w.U16(std::uint32_t(std::lround(t.gamma * 256)));  // u8Fixed8
  } else {
    w.U32(std::uint32_t(t.table.size()));
    for (std::uint16_t v : t.table) w.U16(v);
  }
  return w.bytes;
}

inline std::vector<std::uint8_t> DescriptionTag(const std::string& text, bool v4) {
  Writer w;
  if (v4) {  // multiLocalizedUnicodeType, one record
    w.Sig("mluc");
    w.U32(0);
    w.U32(1);
    w.U32(12);
    w.Sig("enUS");
    w.U32(std::uint32_t(text.size() * 2));
    w.U32(28);
    for (char c : text) w.U16(std::uint8_t(c));
  } else {  // textDescriptionType
    w.Sig("desc");
    w.U32(0);
    w.U32(std::uint32_t(text.size() + 1));
    for (char c : text) w.U8(std::uint8_t(c));
    w.U8(0);
    w.U32(0);
    w.U32(0);
    w.U16(0);
    w.U8(0);
    for (int i = 0; i < 67; ++i) w.U8(0);
  }
  return w.bytes;
}

inline std::vector<std::uint8_t> MatrixTag(const Mat3& m) {
  Writer w;
  w.Sig("sf32");
  w.U32(0);
  for (const Vec3& row : m)
    for (double v : row) w.S15(v);
  return w.bytes;
}

struct Tag {
  const char* sig;
  std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> Lut16Tag(const IccFields& f) {
  Writer w;
  w.Sig("mft2");
  w.U32(0);
  w.U8(3);  // in, out, grid points
  w.U8(3);
  w.U8(2);
  w.U8(0);
  for (int i = 0; i < 9; ++i) w.S15(i % 4 == 0 ? 1.0 : 0.0);
  constexpr int kEntries = 4096;
  w.U16(kEntries);
  w.U16(2);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kEntries; ++i)
      w.U16(std::uint32_t(
          std::lround(Decode(f.trc[std::size_t(c)], i / double(kEntries - 1)) * 65535)));
  for (int node = 0; node < 8; ++node) {  // red slowest
    Vec3 xyz{};
    for (int c = 0; c < 3; ++c)
      if (node >> (2 - c) & 1)
        for (int i = 0; i < 3; ++i)
          xyz[std::size_t(i)] += f.colorants[std::size_t(c)][std::size_t(i)];
    for (double v : xyz) w.U16(std::uint32_t(std::lround(std::clamp(v, 0.0, 1.99997) * 32768)));
  }
  for (int c = 0; c < 3; ++c) {
    w.U16(0);
    w.U16(65535);
  }
  return w.bytes;
}

// ---------------------------------------------------------------------------
// A CMYK printer profile: A2B0 as a lut16Type from inks (0 no ink, 1 full)
// to XYZ, a 2-point grid of an affine ink model, so that any interpolation
// between its nodes is exact. Each ink takes `kInkShare` of its own sRGB
// primary's light (cyan red, magenta green, yellow blue) and black
// `kBlackShare` of all three: full ink everywhere is black.

inline constexpr double kInkShare = 0.8, kBlackShare = 0.2;

// Linear sRGB light (red, green, blue) of inks C, M, Y, K in [0, 1].
inline Vec3 InkLight(double c, double m, double y, double k) {
  return {1 - kInkShare * c - kBlackShare * k, 1 - kInkShare * m - kBlackShare * k,
          1 - kInkShare * y - kBlackShare * k};
}

inline std::vector<std::uint8_t> CmykLutTag() {
  // The D50-adapted sRGB colorants the light is made of.
  const IccFields srgb = MatrixProfile(kSrgb, SrgbTrc());
  Writer w;
  w.Sig("mft2");
  w.U32(0);
  w.U8(4);  // in, out, grid points
  w.U8(3);
  w.U8(2);
  w.U8(0);
  for (int i = 0; i < 9; ++i) w.S15(i % 4 == 0 ? 1.0 : 0.0);
  w.U16(2);  // input and output table entries: straight lines
  w.U16(2);
  for (int c = 0; c < 4; ++c) {
    w.U16(0);
    w.U16(65535);
  }
  for (int node = 0; node < 16; ++node) {  // cyan slowest
    const auto ink = [node](int i) { return double(node >> (3 - i) & 1); };
    const Vec3 light = InkLight(ink(0), ink(1), ink(2), ink(3));
    Vec3 xyz{};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i)
        xyz[std::size_t(i)] +=
            srgb.colorants[std::size_t(c)][std::size_t(i)] * light[std::size_t(c)];
    for (double v : xyz) w.U16(std::uint32_t(std::lround(std::clamp(v, 0.0, 1.99997) * 32768)));
  }
  for (int c = 0; c < 3; ++c) {
    w.U16(0);
    w.U16(65535);
  }
  return w.bytes;
}

inline std::vector<Tag> TagsOf(const IccFields& f) {
  const bool v4 = f.version >= 0x04000000;
  std::vector<Tag> tags = {{"desc", DescriptionTag(f.description, v4)}, {"wtpt", XyzTag(f.white)}};
  if (f.gray) {
    tags.push_back({"kTRC", CurveTag(f.trc[0])});
    return tags;
  }
  if (f.lut) {
    tags.push_back({"A2B0", Lut16Tag(f)});
    return tags;
  }
  if (f.cmyk) {
    tags.push_back({"A2B0", CmykLutTag()});
    return tags;
  }
  tags.push_back({"rXYZ", XyzTag(f.colorants[0])});
  tags.push_back({"gXYZ", XyzTag(f.colorants[1])});
  tags.push_back({"bXYZ", XyzTag(f.colorants[2])});
  tags.push_back({"rTRC", CurveTag(f.trc[0])});
  tags.push_back({"gTRC", CurveTag(f.trc[1])});
  tags.push_back({"bTRC", CurveTag(f.trc[2])});
  if (f.chad) tags.push_back({"chad", MatrixTag(f.chad_matrix)});
  return tags;
}

// The whole profile: header, tag table, tag data each 4-aligned.
inline std::vector<std::uint8_t> BuildIcc(const IccFields& f) {
  const std::vector<Tag> tags = TagsOf(f);
  Writer data;  // tag data, placed after the table
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
  const std::uint32_t start = 128 + 4 + 12 * std::uint32_t(tags.size());
  for (const Tag& t : tags) {
    data.Align();
    places.push_back({start + std::uint32_t(data.bytes.size()), std::uint32_t(t.data.size())});
    data.bytes.insert(data.bytes.end(), t.data.begin(), t.data.end());
  }
  data.Align();
  Writer w;
  w.U32(start + std::uint32_t(data.bytes.size()));
  w.U32(0);  // preferred CMM
  w.U32(f.version);
  w.Sig(f.device_class.data());
  w.Sig(f.colour_space.data());
  w.Sig(f.pcs.data());
  for (int i = 0; i < 6; ++i) w.U16(i == 0 ? 2024 : 1);  // date and time
  w.Sig("acsp");
  for (int i = 0; i < 7; ++i) w.U32(0);  // platform, flags, maker, model, attributes, intent
  for (double c : kD50) w.S15(c);        // illuminant, at 68
  w.U32(0);                              // creator
  while (w.bytes.size() < 128) w.U8(0);
  w.U32(std::uint32_t(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    w.Sig(tags[i].sig);
    w.U32(places[i].first);
    w.U32(places[i].second);
  }
  w.bytes.insert(w.bytes.end(), data.bytes.begin(), data.bytes.end());
  return w.bytes;
}

// The printer profile of those inks, whole.
inline std::vector<std::uint8_t> CmykProfile(const std::string& description = "test inks") {
  IccFields f;
  f.version = 0x02100000;
  f.device_class = {'p', 'r', 't', 'r'};
  f.colour_space = {'C', 'M', 'Y', 'K'};
  f.description = description;
  f.cmyk = true;
  return BuildIcc(f);
}

// What an sRGB screen shows of 8-bit inks (0 no ink), rounded.
inline std::array<int, 3> CmykToSrgb(const std::array<int, 4>& inks) {
  const Vec3 light = InkLight(inks[0] / 255.0, inks[1] / 255.0, inks[2] / 255.0, inks[3] / 255.0);
  std::array<int, 3> out;
  for (int c = 0; c < 3; ++c)
    out[std::size_t(c)] =
        int(std::lround(255 * SrgbEncode(std::clamp(light[std::size_t(c)], 0.0, 1.0))));
  return out;
}

// ---------------------------------------------------------------------------
// The reference: a picture's 8-bit colour in its primaries and curve, as an
// sRGB screen shows it (relative colorimetric: the two whites matched,
// clipped in sRGB), and its relative luminance in its own white.

inline Vec3 Linear(const std::array<Trc, 3>& trc, const std::array<int, 3>& rgb) {
  return {Decode(trc[0], rgb[0] / 255.0), Decode(trc[1], rgb[1] / 255.0),
          Decode(trc[2], rgb[2] / 255.0)};
}

// From one space to another whose curve is sRGB's (sRGB itself, or a
// screen of other primaries).
inline std::array<int, 3> Convert(const Primaries& from, const std::array<Trc, 3>& trc,
                                  const Primaries& to, const std::array<int, 3>& rgb) {
  const Mat3 adapt = Bradford(Mul(RgbToXyz(from), Vec3{1, 1, 1}), Mul(RgbToXyz(to), Vec3{1, 1, 1}));
  const Vec3 xyz = Mul(adapt, Mul(RgbToXyz(from), Linear(trc, rgb)));
  const Vec3 linear = Mul(Inverse(RgbToXyz(to)), xyz);
  std::array<int, 3> out;
  for (int c = 0; c < 3; ++c)
    out[std::size_t(c)] =
        int(std::lround(255 * SrgbEncode(std::clamp(linear[std::size_t(c)], 0.0, 1.0))));
  return out;
}

inline std::array<int, 3> ToSrgb(const Primaries& p, const std::array<Trc, 3>& trc,
                                 const std::array<int, 3>& rgb) {
  return Convert(p, trc, kSrgb, rgb);
}

inline double LuminanceOf(const Primaries& p, const std::array<Trc, 3>& trc,
                          const std::array<int, 3>& rgb) {
  return Mul(RgbToXyz(p), Linear(trc, rgb))[1];
}

// The luminance and L* methods' levels of a Y: halves round up.
inline int LuminanceLevel(double y) { return int(std::floor(255 * SrgbEncode(y) + 0.5)); }
inline int CieLevel(double y) {
  constexpr double kDelta = 6.0 / 29.0;
  const double f =
      y > kDelta * kDelta * kDelta ? std::cbrt(y) : y / (3 * kDelta * kDelta) + 4.0 / 29.0;
  return int(std::floor(255 * (116 * f - 16) / 100 + 0.5));
}

// From one space to a screen of primaries `to` whose curve is `to_trc`
// (sRGB's or a gamma; its inverse encodes): the whites matched with
// Bradford, clipped on the screen.
inline std::array<int, 3> Convert(const Primaries& from, const std::array<Trc, 3>& trc,
                                  const Primaries& to, const Trc& to_trc,
                                  const std::array<int, 3>& rgb) {
  const Mat3 adapt = Bradford(Mul(RgbToXyz(from), Vec3{1, 1, 1}), Mul(RgbToXyz(to), Vec3{1, 1, 1}));
  const Vec3 linear = Mul(Inverse(RgbToXyz(to)), Mul(adapt, Mul(RgbToXyz(from), Linear(trc, rgb))));
  std::array<int, 3> out;
  for (std::size_t c = 0; c < 3; ++c) {
    const double y = std::clamp(linear[c], 0.0, 1.0);
    const double v = to_trc.kind == Trc::kSrgb ? SrgbEncode(y) : std::pow(y, 1 / to_trc.gamma);
    out[c] = int(std::lround(255 * v));
  }
  return out;
}

// BT.709's decoding curve (as Rec. 2020 uses it) as a table of `size` 16-bit
// entries, for a curv tag.
inline std::vector<std::uint16_t> Bt709CurveTable(int size) {
  std::vector<std::uint16_t> t;
  for (int i = 0; i < size; ++i) {
    const double v = double(i) / (size - 1);
    const double l = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
    t.push_back(std::uint16_t(std::lround(l * 65535)));
  }
  return t;
}

// Marks a 24-bit BMP of a V4 (108-byte) or V5 header as LCS_CALIBRATED_RGB
// with `p`'s endpoints (XYZ in 2.30 fixed point) and one gamma (16.16) for
// all three channels, in place.
inline void SetBmpCalibrated(std::vector<std::uint8_t>& bmp, const Primaries& p,
                             std::uint32_t gamma) {
  const auto put32 = [&bmp](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  const Mat3 m = RgbToXyz(p);
  put32(14 + 56, 0);  // LCS_CALIBRATED_RGB
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i)
      put32(14 + 60 + std::size_t(c * 3 + i) * 4,
            std::uint32_t(std::int32_t(std::lround(std::ldexp(m[i][c], 30)))));
  for (int c = 0; c < 3; ++c) put32(14 + 96 + std::size_t(c) * 4, gamma);
}

}  // namespace icc
