#include "graphics/exceptions.h"

#include <cerrno>
#include <cstdio>

namespace {

// Selects the class that FailureThrower builds; several reasons share one class.
enum class Raised { kBase, kFOpen, kRead, kInvalidGraphic, kInvalidOperation, kOS };

struct Wording {
  // Repeats the row's own index, so that InOrder can check the table's order at compile time.
  ErrorReason reason;
  Raised raised;
  bool names_path;
  std::string_view text;    // %1, %2, ... stand for the arguments
  // Used by kOS rows alone. Rows that name no code, such as kTooLarge and kOverBudget, therefore
  // carry ENOMEM.
  int error_code = ENOMEM;  // what an EOSError of the reason carries unless told
};

// Every reason once, in the order of the enumeration. The texts the
// program's description quotes ("Cannot open file", "Stream read error",
// "Bitmap image is not valid", "Scan line index out of range") name no
// file of their own; the program words every other one and an open puts the
// file in front.
constexpr Wording kWordings[] = {
    {ErrorReason::kOther, Raised::kBase, false, "%1"},
    {ErrorReason::kCannotOpen, Raised::kFOpen, false, "Cannot open file %1"},
    {ErrorReason::kStreamRead, Raised::kRead, false, "Stream read error"},
    {ErrorReason::kNotValid, Raised::kInvalidGraphic, false, "Bitmap image is not valid"},
    {ErrorReason::kHeaderSize, Raised::kInvalidGraphic, true, "Unsupported bitmap header size %1"},
    {ErrorReason::kArrayLoops, Raised::kInvalidGraphic, true,
     "Bitmap array's chain of headers loops"},
    {ErrorReason::kArrayPastEnd, Raised::kInvalidGraphic, true,
     "Bitmap array's chain of headers points past the end of the file"},
    {ErrorReason::kDimensions, Raised::kInvalidGraphic, true, "Bitmap dimensions are not valid"},
    {ErrorReason::kMasks, Raised::kInvalidGraphic, true, "Bitmap colour masks are not valid"},
    {ErrorReason::kBitCount, Raised::kInvalidGraphic, true, "Unsupported bitmap bit count %1"},
    {ErrorReason::kCompression, Raised::kInvalidGraphic, true,
     "Unsupported bitmap compression %1 for %2-bit pixels"},
    {ErrorReason::kCompressionWithoutBits, Raised::kInvalidGraphic, true,
     "Unsupported bitmap compression %1 without a bit count"},
    {ErrorReason::kTopDown, Raised::kInvalidGraphic, true, "%1 encoded bitmap cannot be top-down"},
    {ErrorReason::kEmbeddedBroken, Raised::kInvalidGraphic, true,
     "Embedded %1 stream is not valid: %2"},
    // The other formats' (the dispatch by content and its decoders): the
    // format's name, then what was found, in our words (a library's words
    // only ever after ours).
    {ErrorReason::kNotAPicture, Raised::kInvalidGraphic, true,
     "The file is not a picture in any format the program reads"},
    {ErrorReason::kDamaged, Raised::kInvalidGraphic, true, "The %1 picture is damaged: %2"},
    {ErrorReason::kKindNotRead, Raised::kInvalidGraphic, true,
     "The program does not read this kind of %1 picture: %2"},
    {ErrorReason::kTooLarge, Raised::kOS, true, "The picture is too large: %1"},
    {ErrorReason::kNoMemory, Raised::kOS, true, "Not enough memory for %1"},
    // The no-memory wording (%1) and what the open weighed.
    {ErrorReason::kOverBudget, Raised::kOS, true, "%1: it needs %2, %3 available"},
    {ErrorReason::kScanLine, Raised::kInvalidOperation, false, "Scan line index out of range"},
    // A save's: "Cannot save file <path>: " goes in front (FailSaving).
    {ErrorReason::kDiskFull, Raised::kOS, false, "The disk is full", ENOSPC},
    {ErrorReason::kFolderGone, Raised::kOS, false, "The folder is not there", ENOENT},
    {ErrorReason::kNoPermission, Raised::kOS, false, "No permission to write", EACCES},
    // The picture's size, the format's name, the most it holds.
    {ErrorReason::kTooLargeForFormat, Raised::kOS, false,
     "A picture of %1 is too large for %2, which holds at most %3", EFBIG},
    {ErrorReason::kSystemRefused, Raised::kOS, false, "%1", EIO},
};

// The errno values a save meets that have a reason of their own.
struct SaveErrno {
  int error;
  ErrorReason reason;
};
// Several errno values may share a reason, but each appears once, since SaveReasonOf stops at the
// first match.
constexpr SaveErrno kSaveErrnos[] = {
    {ENOSPC, ErrorReason::kDiskFull},     {EDQUOT, ErrorReason::kDiskFull},
    {ENOENT, ErrorReason::kFolderGone},   {ENOTDIR, ErrorReason::kFolderGone},
    {EACCES, ErrorReason::kNoPermission}, {EPERM, ErrorReason::kNoPermission},
    {EROFS, ErrorReason::kNoPermission},  {ENOMEM, ErrorReason::kNoMemory},
};

// Row i must hold the reason whose value is i; WordingOf indexes without searching and would
// otherwise give another reason's text.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kWordings); ++i)
    if (std::size_t(kWordings[i].reason) != i) return false;
  return true;
}
// InOrder alone would accept a table that lacks its last rows, so the length is compared as well.
// kSystemRefused stands for the last enumerator: a reason added after it must take its place here.
static_assert(InOrder() && std::size(kWordings) == std::size_t(ErrorReason::kSystemRefused) + 1,
              "one wording per reason, in the enumeration's order");

const Wording& WordingOf(ErrorReason reason) { return kWordings[std::size_t(reason)]; }

}  // namespace

// The one place that makes the classes from a reason and its words.
class FailureThrower {
 public:
  // Expects the finished message. An error_code of 0 means the table's own code, and classes other
  // than EOSError ignore it.
  [[noreturn]] static void Throw(ErrorReason reason, std::string message, int error_code = 0) {
    switch (WordingOf(reason).raised) {
      case Raised::kBase:
        throw Exception(std::move(message));
      case Raised::kFOpen:
        throw EFOpenError(reason, std::move(message));
      case Raised::kRead:
        throw EReadError(reason, std::move(message));
      case Raised::kInvalidGraphic:
        throw EInvalidGraphic(reason, std::move(message));
      case Raised::kInvalidOperation:
        throw EInvalidGraphicOperation(reason, std::move(message));
      case Raised::kOS:
        // Leaves the switch so that the function ends in a throw on every path, as [[noreturn]]
        // demands.
        break;
    }
    // The caller's errno wins over the table: kDiskFull raised for EDQUOT carries EDQUOT, and with
    // 0 it carries ENOSPC.
    throw EOSError(error_code ? error_code : WordingOf(reason).error_code, reason,
                   std::move(message));
  }
};

// Makes one pass over the wording and never scans inserted arguments again, so a path that
// contains "%1" comes through unchanged. A marker without a matching argument stays in the text as
// it is, so reasons worded with %1 need their arguments passed.
std::string FailureText(ErrorReason reason, std::initializer_list<std::string_view> args) {
  const std::string_view text = WordingOf(reason).text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // args.size() stands for "no marker here". Markers have a single digit, and a character below
    // '1' wraps to a huge index, which also fails the test that follows. With arguments "RLE8" and
    // "4", "%1 for %2-bit" becomes "RLE8 for 4-bit".
    const std::size_t arg =
        i + 1 < text.size() && text[i] == '%' ? std::size_t(text[i + 1] - '1') : args.size();
    if (arg < args.size()) {
      out += args.begin()[arg];
      // Skips the digit; the loop's own step covers the percent sign.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool NamesPath(ErrorReason reason) { return WordingOf(reason).names_path; }

void Fail(ErrorReason reason, std::initializer_list<std::string_view> args) {
  FailureThrower::Throw(reason, FailureText(reason, args));
}

// Uses the message already built, because the original arguments are gone by now.
void FailNamingFile(const Exception& error, const std::string& path) {
  // Only EOSError has a code to carry over; for the other classes 0 is passed and ignored.
  const auto* os = dynamic_cast<const EOSError*>(&error);
  FailureThrower::Throw(error.Reason(), path + ": " + error.Message(), os ? os->ErrorCode() : 0);
}

ErrorReason SaveReasonOf(int error) {
  for (const SaveErrno& known : kSaveErrnos)
    if (known.error == error) return known.reason;
  // An errno outside the table gets a reason worded just "%1", so the caller has to supply the
  // text.
  return ErrorReason::kSystemRefused;
}

// The prefix is joined on after the wording is filled in, so the path takes up no argument number:
// kDiskFull for a.bmp reads "Cannot save file a.bmp: The disk is full".
void FailSaving(const std::string& path, ErrorReason reason, int error,
                std::initializer_list<std::string_view> args) {
  FailureThrower::Throw(reason, "Cannot save file " + path + ": " + FailureText(reason, args),
                        error);
}

std::string PixelSizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string HumanBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = double(bytes) / 1000;
  int unit = 0;
  // From 999.95 on, one decimal would round up to "1000.0", so the next unit is taken: 999949
  // bytes give "999.9 kB" and 999950 give "1.0 MB". The limit on unit keeps the index inside
  // kUnits; the largest 64-bit count ends at "18.4 EB".
  while (value >= 999.95 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// Returns the words without throwing, so they can also serve as the first argument of kOverBudget.
std::string NotEnoughMemoryText(const std::string& what) {
  return FailureText(ErrorReason::kNoMemory, {what});
}

void ThrowNotEnoughMemory(std::int64_t width, std::int64_t height) {
  Fail(ErrorReason::kNoMemory, {"a picture of " + PixelSizeText(width, height)});
}

// Also arrives as an EOSError with ENOMEM, so the error code does not tell it from a lack of
// memory; Reason() does.
void ThrowPictureTooLarge(std::int64_t width, std::int64_t height) {
  Fail(ErrorReason::kTooLarge, {PixelSizeText(width, height)});
}
