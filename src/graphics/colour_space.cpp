#include "graphics/colour_space.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// The library, wrapped once: one context of our own, whose errors go nowhere
// (what failed is said by the check that saw it) and whose blocks are capped,
// so that a profile's declared table sizes never reach the allocator whole.

constexpr std::size_t kMostBlockBytes = std::size_t(64) << 20;
// Larger than any real profile (printer profiles run to a few megabytes).
constexpr std::size_t kMostProfileBytes = std::size_t(32) << 20;

void* CappedMalloc(cmsContext, cmsUInt32Number size) {
  return size == 0 || size > kMostBlockBytes ? nullptr : std::malloc(size);
}
void CappedFree(cmsContext, void* block) { std::free(block); }
void* CappedRealloc(cmsContext, void* block, cmsUInt32Number size) {
  return size == 0 || size > kMostBlockBytes ? nullptr : std::realloc(block, size);
}

cmsPluginMemHandler kMemory = {{cmsPluginMagicNumber, 2060, cmsPluginMemHandlerSig, nullptr},
                               CappedMalloc,
                               CappedFree,
                               CappedRealloc,
                               nullptr,
                               nullptr,
                               nullptr};

void Quiet(cmsContext, cmsUInt32Number, const char*) {}

cmsContext Context() {
  static const cmsContext context = [] {
    cmsContext c = cmsCreateContext(&kMemory, nullptr);
    cmsSetLogErrorHandlerTHR(c, Quiet);
    return c;
  }();
  return context;
}

struct ProfileCloser {
  void operator()(void* h) const { cmsCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

struct CurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFree>;

cmsUInt32Number FormatOf(TPixelFormat f) { return f == pf32bit ? TYPE_BGRA_8 : TYPE_BGR_8; }

// Whole rows are transformed with one call; a row's equal neighbours are not
// worth a cache, and without one a transform keeps no state between calls.
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;

TransformPtr MakeTransform(cmsHPROFILE from, cmsUInt32Number in, cmsHPROFILE to,
                           cmsUInt32Number out, cmsUInt32Number flags = kFlags) {
  return TransformPtr(
      cmsCreateTransformTHR(Context(), from, in, to, out, INTENT_RELATIVE_COLORIMETRIC, flags));
}

// ---------------------------------------------------------------------------
// Spaces made from numbers: primaries, white and a curve.

struct Xy {
  double x, y;
};
struct Primaries {
  Xy red, green, blue, white;
};

constexpr Xy kD65{0.3127, 0.3290};
constexpr Primaries kBt709{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};

// A decoding curve, as LittleCMS's parametric types: type 1 is x^g; type 4
// is (a x + b)^g above d, c x below.
struct Curve {
  int type;
  std::array<double, 5> params;
};

constexpr Curve Gamma(double g) { return {1, {g, 0, 0, 0, 0}}; }
constexpr Curve kSrgbCurve{4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};
// BT.709's camera curve inverted (H.273 transfers 1, 6, 14, 15).
constexpr Curve kBt709Curve{4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}};

ProfilePtr MakeRgbProfile(const Primaries& p, const std::array<Curve, 3>& curves) {
  CurvePtr owned[3];
  cmsToneCurve* c[3];
  for (int i = 0; i < 3; ++i) {
    owned[i].reset(cmsBuildParametricToneCurve(Context(), curves[std::size_t(i)].type,
                                               curves[std::size_t(i)].params.data()));
    if (!owned[i]) return nullptr;
    c[i] = owned[i].get();
  }
  const cmsCIExyY white{p.white.x, p.white.y, 1};
  const cmsCIExyYTRIPLE primaries{
      {p.red.x, p.red.y, 1}, {p.green.x, p.green.y, 1}, {p.blue.x, p.blue.y, 1}};
  return ProfilePtr(cmsCreateRGBProfileTHR(Context(), &white, &primaries, c));
}

ProfilePtr MakeRgbProfile(const Primaries& p, const Curve& curve) {
  return MakeRgbProfile(p, {curve, curve, curve});
}

cmsHPROFILE Srgb() {
  static const ProfilePtr profile(cmsCreate_sRGBProfileTHR(Context()));
  return profile.get();
}

// Linear BT.709 / D65: Y in a picture's own white is the BT.709 weights of a
// colour here, and a float transform into it is unbounded, so colours outside
// BT.709 keep their luminance.
cmsHPROFILE LinearBt709() {
  static const ProfilePtr profile = MakeRgbProfile(kBt709, Gamma(1.0));
  return profile.get();
}

double Bt709Y(const float* rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

struct ColourProfile {
  ProfilePtr handle;
  bool matrix_shaper = false;  // luminance from per-channel weights
};

namespace {

// ---------------------------------------------------------------------------
// What a profile must be for B,G,R rows: RGB, a kind a picture can carry,
// and colours that make sense: white near Y = 1, finite everywhere, the gray
// ramp never darker for more, the three primaries not in one plane. The
// float transform to linear BT.709 that checks it is the luminance's own.

std::string_view UnusableRgb(cmsHPROFILE h) {
  if (cmsGetColorSpace(h) != cmsSigRgbData) return "not an RGB profile";
  switch (cmsGetDeviceClass(h)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      break;
    default:
      return "a device link, abstract or named colour profile";
  }
  const TransformPtr t = MakeTransform(h, TYPE_RGB_8, LinearBt709(), TYPE_RGB_FLT);
  if (!t) return "no transform to linear light";
  // The gray ramp, then the three primaries.
  std::uint8_t in[259 * 3];
  float out[259 * 3];
  for (int v = 0; v < 256; ++v) std::memset(in + v * 3, v, 3);
  const std::uint8_t primaries[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::memcpy(in + 256 * 3, primaries, 9);
  cmsDoTransform(t.get(), in, out, 259);
  for (const float v : out)
    if (!std::isfinite(v)) return "a colour that is not a number";
  const double white = Bt709Y(out + 255 * 3);
  if (!(white > 0.8 && white < 1.25)) return "white far from Y = 1";
  for (int v = 1; v < 256; ++v)
    if (Bt709Y(out + v * 3) < Bt709Y(out + (v - 1) * 3) - 1e-4) return "a gray ramp that falls";
  const float* r = out + 256 * 3;
  const float* g = r + 3;
  const float* b = g + 3;
  const double det = double(r[0]) * (double(g[1]) * b[2] - double(g[2]) * b[1]) -
                     double(r[1]) * (double(g[0]) * b[2] - double(g[2]) * b[0]) +
                     double(r[2]) * (double(g[0]) * b[1] - double(g[1]) * b[0]);
  if (!(std::fabs(det) > 1e-4)) return "primaries in one plane";
  return {};
}

// Whether 8-bit rows through the profile come out as they went in, to within
// a level, on every channel's ramp, the gray ramp and a grid: sRGB as far as
// 8 bits can tell, so the picture keeps today's bytes.
bool ActsAsSrgb(cmsHPROFILE h) {
  const TransformPtr t = MakeTransform(h, TYPE_RGB_8, Srgb(), TYPE_RGB_8);
  if (!t) return false;
  constexpr int kGrid = 6, kPixels = 256 * 4 + kGrid * kGrid * kGrid;
  std::uint8_t in[kPixels * 3] = {}, out[kPixels * 3];
  for (int v = 0; v < 256; ++v) {
    in[(v * 4 + 0) * 3 + 0] = in[(v * 4 + 1) * 3 + 1] = in[(v * 4 + 2) * 3 + 2] = std::uint8_t(v);
    std::memset(in + (v * 4 + 3) * 3, v, 3);
  }
  std::uint8_t* grid = in + 256 * 4 * 3;
  for (int i = 0; i < kGrid * kGrid * kGrid; ++i) {
    grid[i * 3 + 0] = std::uint8_t(i % kGrid * 51);
    grid[i * 3 + 1] = std::uint8_t(i / kGrid % kGrid * 51);
    grid[i * 3 + 2] = std::uint8_t(i / (kGrid * kGrid) * 51);
  }
  cmsDoTransform(t.get(), in, out, kPixels);
  for (int i = 0; i < kPixels * 3; ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
  return true;
}

// A profile counts as matrix/TRC only when LittleCMS would not take a LUT
// tag instead for the relative intent.
bool MatrixShaper(cmsHPROFILE h) {
  for (const cmsTagSignature lut :
       {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag})
    if (cmsIsTag(h, lut)) return false;
  return cmsIsMatrixShaper(h);
}

ColourSpace SrgbBecause(ColourSource source, std::string description, std::string detail = {}) {
  ColourSpace s;
  s.source = source;
  s.description = std::move(description);
  s.detail = std::move(detail);
  return s;
}

ColourSpace Damaged(std::string_view detail) {
  return SrgbBecause(ColourSource::kDamaged, "sRGB (the embedded profile is damaged)",
                     std::string(detail));
}

ColourSpace Tagged(ColourSource source, std::string description, ProfilePtr profile) {
  ColourSpace s;
  s.source = source;
  s.description = std::move(description);
  s.srgb = false;
  auto p = std::make_shared<ColourProfile>();
  p->matrix_shaper = MatrixShaper(profile.get());
  p->handle = std::move(profile);
  s.profile = std::move(p);
  return s;
}

// A space made from numbers, checked as a profile would be; `unusable` words
// its fallback.
ColourSpace FromNumbers(ColourSource source, std::string description, ProfilePtr profile,
                        const char* unusable) {
  if (!profile) return SrgbBecause(ColourSource::kDamaged, unusable, "no profile from the numbers");
  if (const std::string_view why = UnusableRgb(profile.get()); !why.empty())
    return SrgbBecause(ColourSource::kDamaged, unusable, std::string(why));
  return Tagged(source, std::move(description), std::move(profile));
}

std::string DescriptionOf(cmsHPROFILE h) {
  char text[256] = {};
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
  std::string name;
  for (const char c : std::string_view(text, strnlen(text, sizeof text)))
    if (c >= 0x20 && c < 0x7F && name.size() < 80) name += c;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "ICC profile (unnamed)" : "ICC profile: " + name;
}

ProfilePtr OpenProfile(const std::vector<std::uint8_t>& icc) {
  if (icc.size() < 132 || icc.size() > kMostProfileBytes) return nullptr;
  return ProfilePtr(cmsOpenProfileFromMemTHR(Context(), icc.data(), cmsUInt32Number(icc.size())));
}

ColourSpace FromIcc(const std::vector<std::uint8_t>& icc) {
  ProfilePtr profile = OpenProfile(icc);
  if (!profile) return Damaged("unreadable");
  if (const std::string_view why = UnusableRgb(profile.get()); !why.empty()) return Damaged(why);
  std::string description = DescriptionOf(profile.get());
  if (ActsAsSrgb(profile.get())) return SrgbBecause(ColourSource::kSrgbTag, std::move(description));
  return Tagged(ColourSource::kIccProfile, std::move(description), std::move(profile));
}

// ---------------------------------------------------------------------------
// HEIF/AVIF's nclx, in H.273's code points.

struct NclxPrimaries {
  std::uint16_t code;
  const char* name;
  Primaries p;
};
const NclxPrimaries kNclxPrimaries[] = {
    {1, "BT.709", kBt709},
    {4, "BT.470 M", {{0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {0.310, 0.316}}},
    {5, "BT.601 625", {{0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, kD65}},
    {6, "BT.601 525", {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, kD65}},
    {7, "SMPTE 240M", {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, kD65}},
    {9, "BT.2020", {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65}},
    {11, "DCI-P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}}},
    {12, "Display P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65}},
};

struct NclxTransfer {
  std::uint16_t code;
  const char* name;
  Curve curve;
};
const NclxTransfer kNclxTransfers[] = {
    {1, "BT.709 curve", kBt709Curve},  {4, "gamma 2.2", Gamma(2.2)},
    {5, "gamma 2.8", Gamma(2.8)},      {6, "BT.709 curve", kBt709Curve},
    {8, "linear", Gamma(1.0)},         {13, "sRGB curve", kSrgbCurve},
    {14, "BT.709 curve", kBt709Curve}, {15, "BT.709 curve", kBt709Curve},
};

ColourSpace FromNclx(const Nclx& nclx) {
  // Unspecified (2) is sRGB's, as readers of the format take it.
  const std::uint16_t primaries = nclx.primaries == 2 ? 1 : nclx.primaries;
  const std::uint16_t transfer = nclx.transfer == 2 ? 13 : nclx.transfer;
  if (primaries == 1 && transfer == 13) return SrgbBecause(ColourSource::kSrgbTag, "sRGB (nclx)");
  const NclxPrimaries* p = nullptr;
  for (const NclxPrimaries& row : kNclxPrimaries)
    if (row.code == primaries) p = &row;
  const NclxTransfer* t = nullptr;
  for (const NclxTransfer& row : kNclxTransfers)
    if (row.code == transfer) t = &row;
  if (!p)
    return SrgbBecause(ColourSource::kUnsupported,
                       Format("sRGB (nclx primaries %u are not supported)", unsigned(primaries)));
  if (!t)
    return SrgbBecause(ColourSource::kUnsupported,
                       Format("sRGB (nclx transfer %u is not supported)", unsigned(transfer)));
  const std::string description =
      transfer == 13 ? Format("%s (nclx)", p->name) : Format("%s, %s (nclx)", p->name, t->name);
  return FromNumbers(ColourSource::kNclx, description, MakeRgbProfile(p->p, t->curve),
                     "sRGB (the nclx colour description is unusable)");
}

// ---------------------------------------------------------------------------
// PNG's gAMA and cHRM.

// gAMA 0.45455, with sRGB's own cHRM or none, is how writers mark sRGB for
// readers that know no sRGB chunk (ImageMagick writes it on every PNG): sRGB,
// not a pure 2.2 curve. Tolerances as stored, in 1/100000.
bool MarksSrgb(std::uint32_t gamma, const std::optional<Chromaticities>& c) {
  const auto near = [](std::uint32_t v, std::uint32_t want, std::uint32_t within) {
    return v + within >= want && v <= want + within;
  };
  if (!near(gamma, 45455, 50)) return false;
  if (!c) return true;
  const std::uint32_t got[] = {c->white_x, c->white_y, c->red_x,  c->red_y,
                               c->green_x, c->green_y, c->blue_x, c->blue_y};
  const std::uint32_t srgb[] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  for (int i = 0; i < 8; ++i)
    if (!near(got[i], srgb[i], 100)) return false;
  return true;
}

ColourSpace FromPngGamma(std::uint32_t gamma, const std::optional<Chromaticities>& c) {
  constexpr const char* kUnusable = "sRGB (the gAMA or cHRM values are unusable)";
  if (MarksSrgb(gamma, c))
    return SrgbBecause(ColourSource::kSrgbTag,
                       c ? "sRGB (gAMA 0.45455 and sRGB's cHRM)" : "sRGB (gAMA 0.45455)");
  // The stored value is the encoding exponent; its inverse decodes.
  const double decode = gamma ? 100000.0 / gamma : 0;
  if (!(decode >= 0.1 && decode <= 10))
    return SrgbBecause(ColourSource::kDamaged, kUnusable, "gAMA out of range");
  std::string description = Format("gAMA %.5f", gamma / 100000.0);
  Primaries p = kBt709;
  if (c) {
    const auto xy = [](std::uint32_t x, std::uint32_t y) { return Xy{x / 100000.0, y / 100000.0}; };
    p = {xy(c->red_x, c->red_y), xy(c->green_x, c->green_y), xy(c->blue_x, c->blue_y),
         xy(c->white_x, c->white_y)};
    for (const Xy& v : {p.red, p.green, p.blue, p.white})
      if (!(v.y > 0 && v.x >= 0 && v.x + v.y <= 1))
        return SrgbBecause(ColourSource::kDamaged, kUnusable, "cHRM out of range");
    description +=
        Format(", cHRM white %.4f %.4f, red %.4f %.4f, green %.4f %.4f, blue %.4f %.4f", p.white.x,
               p.white.y, p.red.x, p.red.y, p.green.x, p.green.y, p.blue.x, p.blue.y);
  }
  return FromNumbers(ColourSource::kPngGamma, description, MakeRgbProfile(p, Gamma(decode)),
                     kUnusable);
}

// ---------------------------------------------------------------------------
// BMP V4/V5 colour space fields.

constexpr std::uint32_t kLcsCalibrated = 0;
constexpr std::uint32_t kLcsSrgb = 0x73524742;     // 'sRGB'
constexpr std::uint32_t kLcsWindows = 0x57696E20;  // 'Win '
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

ColourSpace FromBmpCalibrated(const BmpColourSpace& bmp) {
  // Writers that fill nothing leave zeros: an untagged picture, as ever.
  if (std::all_of(bmp.endpoints.begin(), bmp.endpoints.end(), [](std::int32_t v) { return !v; }))
    return {};
  constexpr const char* kUnusable = "sRGB (the calibrated colour space is unusable)";
  Xy xy[3];
  for (int i = 0; i < 3; ++i) {
    const double x = std::ldexp(bmp.endpoints[std::size_t(i * 3)], -30);
    const double y = std::ldexp(bmp.endpoints[std::size_t(i * 3 + 1)], -30);
    const double z = std::ldexp(bmp.endpoints[std::size_t(i * 3 + 2)], -30);
    const double sum = x + y + z;
    if (!(sum > 0)) return SrgbBecause(ColourSource::kDamaged, kUnusable, "an endpoint sums to 0");
    xy[i] = {x / sum, y / sum};
  }
  std::array<Curve, 3> curves;
  double g[3];
  for (int i = 0; i < 3; ++i) {
    g[i] = bmp.gamma[std::size_t(i)] / 65536.0;
    if (!(g[i] >= 0.1 && g[i] <= 10))
      return SrgbBecause(ColourSource::kDamaged, kUnusable, "a gamma out of range");
    curves[std::size_t(i)] = Gamma(g[i]);
  }
  const std::string description =
      Format("calibrated RGB: red %.4f %.4f, green %.4f %.4f, blue %.4f %.4f, gamma %.3f %.3f %.3f",
             xy[0].x, xy[0].y, xy[1].x, xy[1].y, xy[2].x, xy[2].y, g[0], g[1], g[2]);
  return FromNumbers(ColourSource::kBmpCalibrated, description,
                     MakeRgbProfile({xy[0], xy[1], xy[2], kD65}, curves), kUnusable);
}

ColourSpace FromBmp(const BmpColourSpace& bmp) {
  switch (bmp.cs_type) {
    case kLcsSrgb:
      return SrgbBecause(ColourSource::kSrgbTag, "sRGB (BMP colour space sRGB)");
    case kLcsWindows:
      return SrgbBecause(ColourSource::kSrgbTag, "sRGB (BMP colour space Windows)");
    case kLcsCalibrated:
      return FromBmpCalibrated(bmp);
    case kProfileEmbedded:  // its bytes, if readable, came in `icc` and were taken first
      return Damaged("an embedded profile without bytes");
    default:
      return SrgbBecause(ColourSource::kUntagged, "sRGB",
                         Format("BMP colour space 0x%08X unknown", unsigned(bmp.cs_type)));
  }
}

}  // namespace

ColourSpace ColourSpaceOf(const ColourInfo& info) {
  // CMYK rows arrive in sRGB, converted by the decoder: only the words say
  // how they got there.
  if (info.cmyk) {
    ColourSpace cmyk = CmykColourSpaceOf(info);
    return SrgbBecause(cmyk.source, std::move(cmyk.description), std::move(cmyk.detail));
  }
  // First of all, before any byte of `icc` is looked at: whatever a decoder
  // put there, a linked profile is a name, and names are not followed.
  if (info.bmp && info.bmp->cs_type == kProfileLinked)
    return SrgbBecause(ColourSource::kLinked, "sRGB (the linked profile is not read)");
  if (!info.icc.empty()) return FromIcc(info.icc);
  if (info.nclx) return FromNclx(*info.nclx);
  if (info.srgb_intent) return SrgbBecause(ColourSource::kSrgbTag, "sRGB (sRGB chunk)");
  if (info.gamma) return FromPngGamma(*info.gamma, info.chromaticities);
  if (info.bmp) return FromBmp(*info.bmp);
  if (info.chromaticities)
    return SrgbBecause(ColourSource::kUntagged, "sRGB", "cHRM without gAMA is not used");
  return {};
}

ColourSpace CmykColourSpaceOf(const ColourInfo& info) {
  const auto naive = [](std::string description, std::string detail) {
    ColourSpace s =
        SrgbBecause(ColourSource::kNaiveCmyk, std::move(description), std::move(detail));
    s.srgb = false;
    s.cmyk = true;
    return s;
  };
  if (info.icc.empty()) return naive("CMYK, naive inversion (no profile)", {});
  constexpr const char* kDamagedCmyk = "CMYK, naive inversion (the embedded profile is damaged)";
  ProfilePtr profile = OpenProfile(info.icc);
  if (!profile) return naive(kDamagedCmyk, "unreadable");
  if (cmsGetColorSpace(profile.get()) != cmsSigCmykData)
    return naive(kDamagedCmyk, "not a CMYK profile");
  // Whether a transform can be made at all: unoptimised, so no table is
  // built only to be dropped.
  if (!MakeTransform(profile.get(), TYPE_CMYK_8, Srgb(), TYPE_BGR_8, kFlags | cmsFLAGS_NOOPTIMIZE))
    return naive(kDamagedCmyk, "no transform to sRGB");
  std::string description = DescriptionOf(profile.get()) + " (CMYK)";
  ColourSpace s = Tagged(ColourSource::kIccProfile, std::move(description), std::move(profile));
  s.cmyk = true;
  return s;
}

ColourSpace DisplayColourSpace(std::span<const std::uint8_t> icc) {
  if (icc.empty()) return {};
  ColourSpace s = FromIcc(std::vector<std::uint8_t>(icc.begin(), icc.end()));
  if (s.profile && !cmsIsIntentSupported(s.profile->handle.get(), INTENT_RELATIVE_COLORIMETRIC,
                                         LCMS_USED_AS_OUTPUT))
    return Damaged("a profile that cannot take colours in");
  return s;
}

// ---------------------------------------------------------------------------
// Rows.

namespace {

void SetPadding(std::uint8_t* dst, int width) noexcept {
  for (int x = 0; x < width; ++x) dst[std::size_t(x) * 4 + 3] = 0xFF;
}

}  // namespace

struct ColourTransform::Handle {
  TransformPtr transform;
};

ColourTransform::ColourTransform(TPixelFormat src_format, TPixelFormat dst_format)
    : src_format_(src_format), dst_format_(dst_format) {}

ColourTransform::ColourTransform(const ColourSpace& from, const ColourSpace& to,
                                 TPixelFormat src_format, TPixelFormat dst_format)
    : src_format_(src_format), dst_format_(dst_format) {
  if (from.cmyk || to.cmyk) {
    failed_ = true;
    return;
  }
  if (from.srgb && to.srgb) return;
  const cmsHPROFILE in = from.srgb ? Srgb() : from.profile->handle.get();
  const cmsHPROFILE out = to.srgb ? Srgb() : to.profile->handle.get();
  TransformPtr t = MakeTransform(in, FormatOf(src_format), out, FormatOf(dst_format));
  if (!t) {
    failed_ = true;
    return;
  }
  handle_ = std::make_shared<const Handle>(Handle{std::move(t)});
}

void ColourTransform::Row(const std::uint8_t* src, std::uint8_t* dst, int width) const noexcept {
  if (width <= 0) return;
  if (handle_) {
    cmsDoTransform(handle_->transform.get(), src, dst, cmsUInt32Number(width));
  } else if (src_format_ == dst_format_) {
    std::memcpy(dst, src, std::size_t(width) * std::size_t(BytesPerPixel(src_format_)));
  } else {
    const int in = BytesPerPixel(src_format_), out = BytesPerPixel(dst_format_);
    for (int x = 0; x < width; ++x) std::memcpy(dst + x * out, src + x * in, 3);
  }
  if (dst_format_ == pf32bit) SetPadding(dst, width);
}

struct CmykToBgr::Handle {
  TransformPtr transform;
};

CmykToBgr::CmykToBgr(const ColourSpace& cmyk, const ColourSpace& to, bool inverted,
                     TPixelFormat dst_format)
    : inverted_(inverted), dst_format_(dst_format) {
  if (!cmyk.cmyk || !cmyk.profile || to.cmyk) return;
  const cmsHPROFILE out = to.srgb ? Srgb() : to.profile->handle.get();
  // The library's default table for four inputs left 8-bit rows 2 levels
  // from the profile's colours in our tests; the finer one keeps them within
  // 1, and is built once a picture.
  TransformPtr t =
      MakeTransform(cmyk.profile->handle.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, out,
                    FormatOf(dst_format), kFlags | cmsFLAGS_HIGHRESPRECALC);
  if (t) handle_ = std::make_shared<const Handle>(Handle{std::move(t)});
}

void CmykToBgr::Row(const std::uint8_t* cmyk, std::uint8_t* dst, int width) const noexcept {
  if (width <= 0) return;
  if (handle_) {
    cmsDoTransform(handle_->transform.get(), cmyk, dst, cmsUInt32Number(width));
  } else {
    const int out = BytesPerPixel(dst_format_);
    const unsigned flip = inverted_ ? 0 : 255;  // to "255 is no ink"
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = cmyk + std::size_t(x) * 4;
      const unsigned k = p[3] ^ flip;
      const auto channel = [k](unsigned ink) { return std::uint8_t((ink * k + 127) / 255); };
      std::uint8_t* q = dst + std::size_t(x) * std::size_t(out);
      q[0] = channel(p[2] ^ flip);
      q[1] = channel(p[1] ^ flip);
      q[2] = channel(p[0] ^ flip);
    }
  }
  if (dst_format_ == pf32bit) SetPadding(dst, width);
}

// ---------------------------------------------------------------------------
// Luminance.

namespace {

// The luminance methods' own doubles: this curve and these products, in
// this order, are what their levels have always come from.
double SrgbDecode(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

LuminanceWeights MakeSrgbWeights() {
  LuminanceWeights w;
  for (int i = 0; i < 256; ++i) {
    const double linear = SrgbDecode(i / 255.0);
    w.red[std::size_t(i)] = 0.2126 * linear;
    w.green[std::size_t(i)] = 0.7152 * linear;
    w.blue[std::size_t(i)] = 0.0722 * linear;
  }
  return w;
}

// A matrix/TRC space's weights: each channel's ramp alone through the float
// transform to linear BT.709, the BT.709 weights of what comes out, divided
// by white's Y so that white is 1. Nothing when a channel's Y ever falls or
// goes below 0 (a primary outside the visible colours): then a pixel's sum
// could leave [0, 1], and the pixels take the transform.
std::shared_ptr<const LuminanceWeights> MatrixWeights(cmsHPROFILE h) {
  const TransformPtr t = MakeTransform(h, TYPE_RGB_8, LinearBt709(), TYPE_RGB_FLT);
  if (!t) return nullptr;
  std::uint8_t in[256 * 3 * 3] = {};
  float out[256 * 3 * 3];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) in[(c * 256 + v) * 3 + c] = std::uint8_t(v);
  cmsDoTransform(t.get(), in, out, 256 * 3);
  double y[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) y[c][v] = Bt709Y(out + (c * 256 + v) * 3);
  const double white = y[0][255] + y[1][255] + y[2][255];
  auto w = std::make_shared<LuminanceWeights>();
  std::array<double, 256>* tables[3] = {&w->red, &w->green, &w->blue};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const double value = v == 0 ? 0.0 : y[c][v] / white;
      if (!(value >= 0) || (v > 0 && value < (*tables[c])[std::size_t(v) - 1])) return nullptr;
      (*tables[c])[std::size_t(v)] = value;
    }
  return w;
}

constexpr int kBandPixels = 256;

}  // namespace

const LuminanceWeights& SrgbLuminanceWeights() {
  static const LuminanceWeights weights = MakeSrgbWeights();
  return weights;
}

// Other profiles: the picture's colours to the connection space's XYZ in 16
// bits (the library's precalculated, interpolated 8-bit path; XYZ is never
// negative, so nothing is clipped), then Y in the picture's white as the
// library maps a unit of each of X, Y and Z to linear BT.709.
struct PictureLuminance::Handle {
  TransformPtr transform;
  std::array<double, 3> weights;  // of X, Y, Z as stored (1.15), white's Y 1
};

namespace {

std::optional<std::array<double, 3>> XyzWeights() {
  const ProfilePtr xyz(cmsCreateXYZProfileTHR(Context()));
  const TransformPtr t = MakeTransform(xyz.get(), TYPE_XYZ_DBL, LinearBt709(), TYPE_RGB_FLT);
  if (!t) return std::nullopt;
  const double unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float out[9];
  cmsDoTransform(t.get(), unit, out, 3);
  return std::array<double, 3>{Bt709Y(out), Bt709Y(out + 3), Bt709Y(out + 6)};
}

}  // namespace

PictureLuminance::PictureLuminance(const ColourSpace& space, TPixelFormat src_format)
    : src_format_(src_format) {
  static const auto srgb = std::shared_ptr<const LuminanceWeights>(
      std::shared_ptr<const LuminanceWeights>{}, &SrgbLuminanceWeights());
  weights_ = srgb;
  if (space.srgb || space.cmyk || !space.profile) return;
  const cmsHPROFILE h = space.profile->handle.get();
  if (space.profile->matrix_shaper)
    if (auto w = MatrixWeights(h)) {
      weights_ = std::move(w);
      return;
    }
  static const ProfilePtr xyz(cmsCreateXYZProfileTHR(Context()));
  static const std::optional<std::array<double, 3>> per_unit = XyzWeights();
  TransformPtr t = MakeTransform(h, FormatOf(src_format), xyz.get(), TYPE_XYZ_16);
  if (!t || !per_unit) return;
  const std::uint8_t white_in[4] = {255, 255, 255, 255};
  std::uint16_t white[3];
  cmsDoTransform(t.get(), white_in, white, 1);
  std::array<double, 3> k = *per_unit;
  const double white_y = (k[0] * white[0] + k[1] * white[1] + k[2] * white[2]) / 32768.0;
  if (!(white_y > 0)) return;
  for (double& v : k) v /= 32768.0 * white_y;
  handle_ = std::make_shared<const Handle>(Handle{std::move(t), k});
}

void PictureLuminance::Row(const std::uint8_t* src, double* y, int width) const noexcept {
  if (!handle_) {
    const LuminanceWeights& w = *weights_;
    const int step = BytesPerPixel(src_format_);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = src + std::size_t(x) * std::size_t(step);
      y[x] = w.red[p[2]] + w.green[p[1]] + w.blue[p[0]];
    }
    return;
  }
  std::uint16_t xyz[kBandPixels * 3];
  const std::size_t step = std::size_t(BytesPerPixel(src_format_));
  const std::array<double, 3>& k = handle_->weights;
  for (int first = 0; first < width; first += kBandPixels) {
    const int n = std::min(kBandPixels, width - first);
    cmsDoTransform(handle_->transform.get(), src + std::size_t(first) * step, xyz,
                   cmsUInt32Number(n));
    for (int i = 0; i < n; ++i) {
      const std::uint16_t* v = xyz + i * 3;
      y[first + i] = std::clamp(k[0] * v[0] + k[1] * v[1] + k[2] * v[2], 0.0, 1.0);
    }
  }
}

namespace {

// The target's colorants with a linear curve: linear light in the target's
// own primaries, which the library reaches unbounded in floats.
ProfilePtr LinearTwin(cmsHPROFILE h) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  cmsCIExyY xy[3];
  for (int i = 0; i < 3; ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tags[i]));
    if (!xyz || !(xyz->X + xyz->Y + xyz->Z > 0)) return nullptr;
    cmsXYZ2xyY(&xy[i], xyz);
  }
  const cmsCIExyYTRIPLE primaries{xy[0], xy[1], xy[2]};
  const CurvePtr linear(cmsBuildGamma(Context(), 1.0));
  if (!linear) return nullptr;
  cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
  return ProfilePtr(cmsCreateRGBProfileTHR(Context(), cmsD50_xyY(), &primaries, curves));
}

}  // namespace

std::unique_ptr<SeparableColours> SeparateColours(const ColourSpace& from, const ColourSpace& to) {
  if (from.cmyk || to.cmyk || (!from.srgb && !from.profile) || (!to.srgb && !to.profile))
    return nullptr;
  if ((from.profile && !from.profile->matrix_shaper) || (to.profile && !to.profile->matrix_shaper))
    return nullptr;
  const cmsHPROFILE in = from.srgb ? Srgb() : from.profile->handle.get();
  const cmsHPROFILE out = to.srgb ? Srgb() : to.profile->handle.get();
  const ProfilePtr linear = LinearTwin(out);
  if (!linear) return nullptr;
  const TransformPtr shares = MakeTransform(in, TYPE_RGB_8, linear.get(), TYPE_RGB_FLT);
  constexpr int kSteps = 1 << SeparableColours::kEncodeBits;
  const TransformPtr encode(cmsCreateTransformTHR(Context(), linear.get(), TYPE_RGB_16, out,
                                                  TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                  cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));
  if (!shares || !encode) return nullptr;
  auto s = std::make_unique<SeparableColours>();
  // Each source channel's ramp alone, red first as the library takes it.
  std::vector<std::uint8_t> ramps(256 * 3 * 3, 0);
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) ramps[std::size_t((c * 256 + v) * 3 + c)] = std::uint8_t(v);
  std::vector<float> linear_light(256 * 3 * 3);
  cmsDoTransform(shares.get(), ramps.data(), linear_light.data(), 256 * 3);
  // A ramp's colours hold the other two channels' black as well: each share
  // is its ramp less black, and black itself is counted once, in blue's.
  const float* black = linear_light.data();  // red's ramp at 0
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const float* rgb = linear_light.data() + (c * 256 + v) * 3;
      auto& share = s->share[std::size_t(2 - c)][std::size_t(v)];  // blue first
      for (int t = 0; t < 3; ++t) {
        const double f = double(rgb[2 - t]) - (c == 2 ? 0.0 : double(black[2 - t]));
        if (!std::isfinite(f) || std::fabs(f) > 64) return nullptr;
        share[std::size_t(t)] = std::int32_t(std::lround(f * SeparableColours::kOne));
      }
      share[3] = 0;
    }
  std::vector<std::uint16_t> steps(std::size_t(kSteps) * 3);
  for (int k = 0; k < kSteps; ++k) {
    const auto v = std::uint16_t(std::lround((k + 0.5) * 65535.0 / kSteps));
    steps[std::size_t(k) * 3] = steps[std::size_t(k) * 3 + 1] = steps[std::size_t(k) * 3 + 2] = v;
  }
  std::vector<std::uint8_t> levels(std::size_t(kSteps) * 3);
  cmsDoTransform(encode.get(), steps.data(), levels.data(), cmsUInt32Number(kSteps));
  for (int k = 0; k < kSteps; ++k)
    for (int t = 0; t < 3; ++t)
      s->encode[std::size_t(t)][std::size_t(k)] = levels[std::size_t(k) * 3 + std::size_t(2 - t)];
  return s;
}
