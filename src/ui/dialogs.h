// The open-picture dialog, the file filter, and the one seam through which
// every modal dialog passes, so that tests can answer them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/bmp_thumbnail.h"
#include "ui/component.h"

class QWidget;
class TBitmap;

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

// The provider in use: real Qt dialogs unless replaced.
DialogProvider& Dialogs();
// Replaces the provider (nullptr restores the real dialogs); returns the old one.
std::unique_ptr<DialogProvider> SetDialogProvider(std::unique_ptr<DialogProvider> provider);

// The window every modal window belongs to (the application's main form's),
// or nullptr; set by the application, so that this layer needs no way up to
// the forms.
void SetModalOwner(std::function<QWidget*()> owner);

// What the open dialog's preview pane reads pictures with. Both run on a
// worker thread; tests replace them to hold a picture back or to count calls.
struct PreviewReaders {
  std::function<BmpSize(const std::string& path)> size = [](const std::string& path) {
    return ReadBmpSize(path);
  };
  std::function<BmpThumbnail(const std::string& path, int max_side,
                             const std::atomic<bool>& cancelled)>
      thumbnail = [](const std::string& path, int max_side, const std::atomic<bool>& cancelled) {
        return ReadBmpThumbnail(path, max_side, cancelled);
      };
};
// Replaces the pane's readers for dialogs opened from now on; returns the old.
PreviewReaders SetPreviewReaders(PreviewReaders readers);
// Waits until no preview worker runs.
void WaitForPreviewWorkers();

class TOpenPictureDialog : public TComponent {
 public:
  explicit TOpenPictureDialog(TComponent* owner);

  std::string Filter;
  std::string FileName;

  // Shows the dialog (resizable, titled "Open", a preview pane beside the file
  // list, no read-only box, typed names accepted even when no such file
  // exists). True and FileName set to the full path when a file is confirmed.
  // An answer given beforehand (Answer) is taken instead, once, with no dialog.
  bool Execute();

  // The file the next Execute confirms without showing the dialog (a file
  // given from outside: the command line, a drop); nothing withdraws it.
  void Answer(std::optional<std::string> path) { answer_ = std::move(path); }

 private:
  std::optional<std::string> answer_;
};

// The dialog filter for a picture class: "Bitmaps (*.bmp)|*.bmp" for TBitmap.
template <class Graphic>
std::string GraphicFilter();
template <>
std::string GraphicFilter<TBitmap>();
