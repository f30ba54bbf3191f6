// The open-picture dialog, the file filter, and the one seam through which
// every modal dialog passes, so that tests can answer them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/base/component.h"
#include "ui/dialogs/dialog_provider.h"

class TBitmap;

// The provider in use: real Qt dialogs unless replaced.
DialogProvider& Dialogs();
// Replaces the provider (nullptr restores the real dialogs); returns the old one.
std::unique_ptr<DialogProvider> SetDialogProvider(std::unique_ptr<DialogProvider> provider);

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

// The filter of the open command that reads by content: "All pictures (...)"
// with every format's patterns first, then one line per format of
// PictureFormats() in its order ("PNG (*.png)"), then "All files (*)".
std::string AllPicturesFilter();
