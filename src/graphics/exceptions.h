// The error family of the toolkit layer, and the closed set of reasons the
// graphics layer fails for. Every failure the program reports is one of
// these classes; the message text is what the error box shows. Each reason
// is worded once, in the table in exceptions.cpp, which also says which
// class raises it and whether an open names the file in front of it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

// Why the graphics layer failed. kOther is the words of another layer (a
// form description's syntax error), not one of ours. A save fails for
// kNoMemory or one of the reasons after kScanLine.
enum class ErrorReason : std::uint8_t {
  kOther,
  kCannotOpen,              // "Cannot open file <path>"
  kStreamRead,              // "Stream read error": the input ended before a structure
  kNotValid,                // "Bitmap image is not valid"
  kHeaderSize,              // an info header size no version has
  kArrayLoops,              // an OS/2 bitmap array's chain runs back
  kArrayPastEnd,            // ... or out of the file
  kDimensions,              // negative width, height INT32_MIN
  kMasks,                   // bit-field masks zero, split, overlapping or too wide
  kBitCount,                // a depth the format does not have (or not in this header)
  kCompression,             // a compression (by name) the depth does not take
  kCompressionWithoutBits,  // a compression other than JPEG or PNG with bit count 0
  kTopDown,                 // a walked stream (by kind) stored top row first
  kEmbeddedBroken,          // the JPEG or PNG library's own reason
  kNotAPicture,             // no format the program reads begins so (by content)
  kDamaged,                 // a picture of a format (by name) broken, and how
  kKindNotRead,             // a kind of a format (by name) the program does not read
  kTooLarge,                // a side past kMaxPictureSide: no picture can have it
  kNoMemory,                // memory the system does not give
  kOverBudget,              // an open weighed against what the system can give
  kScanLine,                // a row outside the picture
  kDiskFull,                // no room left on the disk (or in the user's quota)
  kFolderGone,              // the target's folder is not there (or is a file)
  kNoPermission,            // the system does not let us write there
  kTooLargeForFormat,       // a picture past what the file format holds (by name)
  kSystemRefused,           // any other refusal, in the system's words
};

// The reason a save gives for the errno of the call that failed.
ErrorReason SaveReasonOf(int error);

// What the thumbnail reader gives when it throws none of the failures
// above (it throws only EReadError and EInvalidGraphic for a file that is not
// a picture it reads, and EOSError(kNoMemory) for memory the system refuses).
enum class ThumbnailOutcome : std::uint8_t {
  kPicture,    // the size and the sampled pixels
  kSizeOnly,   // the size alone: the picture is empty, or too large to sample within the bounds
  kCancelled,  // the cancel flag was set meanwhile
};

// The reason's wording with %1, %2, ... replaced by `args` in order.
std::string FailureText(ErrorReason reason, std::initializer_list<std::string_view> args = {});
// Whether an open puts the file in front ("<path>: <reason>"); the program's
// standard texts stay as they are.
bool NamesPath(ErrorReason reason);

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  ErrorReason Reason() const noexcept { return reason_; }

 protected:
  Exception(ErrorReason reason, std::string message)
      : message_(std::move(message)), reason_(reason) {}
  explicit Exception(ErrorReason reason) : Exception(reason, FailureText(reason)) {}

 private:
  std::string message_;
  ErrorReason reason_ = ErrorReason::kOther;
};

// The classes' constructors that take a reason and a text are FailureThrower's
// alone (Fail, FailNamingFile): a reason always comes with its own wording
// and class.
class FailureThrower;

// Raised to abandon an operation silently: the message loop shows nothing.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// The file could not be opened ("Cannot open file <path>").
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path)
      : Exception(ErrorReason::kCannotOpen, FailureText(ErrorReason::kCannotOpen, {path})) {}

 private:
  friend class FailureThrower;
  EFOpenError(ErrorReason reason, std::string message) : Exception(reason, std::move(message)) {}
};

// The input ended before a structure it must hold.
class EReadError : public Exception {
 public:
  EReadError() : Exception(ErrorReason::kStreamRead) {}

 private:
  friend class FailureThrower;
  EReadError(ErrorReason reason, std::string message) : Exception(reason, std::move(message)) {}
};

// The bytes are not a picture this layer can decode.
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic() : Exception(ErrorReason::kNotValid) {}

 private:
  friend class FailureThrower;
  EInvalidGraphic(ErrorReason reason, std::string message)
      : Exception(reason, std::move(message)) {}
};

// A picture operation used out of its range (e.g. a row past the picture).
class EInvalidGraphicOperation : public Exception {
 private:
  friend class FailureThrower;
  EInvalidGraphicOperation(ErrorReason reason, std::string message)
      : Exception(reason, std::move(message)) {}
};

// The system refused a resource, in the words the system would use.
class EOSError : public Exception {
 public:
  int ErrorCode() const noexcept { return error_code_; }

 private:
  friend class FailureThrower;
  EOSError(int error_code, ErrorReason reason, std::string message)
      : Exception(reason, std::move(message)), error_code_(error_code) {}
  int error_code_;
};

// Throws the reason's class with its wording.
[[noreturn]] void Fail(ErrorReason reason, std::initializer_list<std::string_view> args = {});
// Throws `error` again with `path` in front of its message (same class and
// reason): what an open does for the reasons that NamesPath.
[[noreturn]] void FailNamingFile(const Exception& error, const std::string& path);
// Throws the reason's class as a save's failure, "Cannot save file <path>:
// <the reason's wording>"; an EOSError carries `error` (0: the reason's own).
[[noreturn]] void FailSaving(const std::string& path, ErrorReason reason, int error = 0,
                             std::initializer_list<std::string_view> args = {});

// The words for sizes that every message and label shares.
// "W x H pixels": a picture's size.
std::string PixelSizeText(std::int64_t width, std::int64_t height);
// Bytes in human units: "512 bytes", "1.5 MB", "7.9 GB" (powers of 1000).
std::string HumanBytes(std::uint64_t bytes);

// The one wording of memory the system cannot give: "Not enough memory for
// <what>", `what` being e.g. "a picture of 3 x 2 pixels".
std::string NotEnoughMemoryText(const std::string& what);
// The same for a picture of width x height, thrown as EOSError(ENOMEM).
[[noreturn]] void ThrowNotEnoughMemory(std::int64_t width, std::int64_t height);
// The one wording of a size no picture can have (picture_size.h,
// RepresentableSize); how much memory a picture may take is the budget's.
[[noreturn]] void ThrowPictureTooLarge(std::int64_t width, std::int64_t height);
