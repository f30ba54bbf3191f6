// A fresh folder of the test's own under the system's temporary folder,
// removed with everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir : public std::filesystem::path {
 public:
  explicit TempDir(const std::string& prefix) : path(Make(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(*this, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  static std::filesystem::path Make(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder: " + pattern);
    return pattern;
  }
};
