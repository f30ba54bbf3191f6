// The error family of the toolkit layer. Every failure the program reports is
// one of these; the message text is what the error box shows.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Raised to abandon an operation silently: the message loop shows nothing.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// The file could not be opened ("Cannot open file <path>").
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path) : Exception("Cannot open file " + path) {}
};

// The input ended before a structure it must hold.
class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
};

// The bytes are not a picture this layer can decode.
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic() : Exception("Bitmap image is not valid") {}
  explicit EInvalidGraphic(std::string message) : Exception(std::move(message)) {}
};

// A picture operation used out of its range (e.g. a row past the picture).
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// The system refused a resource, in the words the system would use.
class EOSError : public Exception {
 public:
  EOSError(int error_code, std::string message)
      : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};
