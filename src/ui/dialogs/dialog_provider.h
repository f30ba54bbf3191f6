// What the program's modal dialogs are asked through: one interface that
// the real dialogs implement and tests replace (dialogs.h holds the one in use).
#pragma once

#include <optional>
#include <string>

class QWidget;

enum class MsgIcon { Stop, Information };

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The file-open dialog. `filter` uses "Description|pattern[|...]". Returns
  // the full path of the confirmed file, or nothing when cancelled.
  virtual std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                              const std::string& initial_file) = 0;
  // A modal message box.
  virtual void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) = 0;
  // The file-save dialog, owned by the window `owner` (the main form's when
  // null). `filter` as above, its first entry the default; `initial_file`
  // names the folder it starts in and the name it proposes. Asks before an
  // existing file is replaced. Returns the full path, or nothing when
  // cancelled (as a provider that shows no save dialog always answers).
  virtual std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                              const std::string& initial_file, QWidget* owner) {
    (void)title, (void)filter, (void)initial_file, (void)owner;
    return std::nullopt;
  }
};
