/*
 * Keeps the one dialog provider behind Dialogs() and builds filter strings; Execute asks that
 * provider only when no answer is waiting.
 */
#include "ui/dialogs/dialogs.h"

#include <utility>

#include "graphics/picture_formats.h"
#include "ui/dialogs/qt_dialogs.h"

namespace {

std::unique_ptr<DialogProvider>& Provider() {
  static std::unique_ptr<DialogProvider> provider = MakeQtDialogs();
  return provider;
}

}  // namespace

DialogProvider& Dialogs() { return *Provider(); }

std::unique_ptr<DialogProvider> SetDialogProvider(std::unique_ptr<DialogProvider> provider) {
  if (!provider) provider = MakeQtDialogs();
  // The parameter now holds the old provider, so earlier references from Dialogs() last only as
  // long as the caller keeps it.
  std::swap(provider, Provider());
  return provider;
}

TOpenPictureDialog::TOpenPictureDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenPictureDialog::Execute() {
  // Taking the answer empties it, so it serves one call; a cancelled dialog leaves FileName
  // untouched.
  std::optional<std::string> chosen = std::exchange(answer_, std::nullopt);
  if (!chosen) chosen = Dialogs().OpenFile("Open", Filter, FileName);
  if (!chosen) return false;
  FileName = std::move(*chosen);
  return true;
}

template <>
std::string GraphicFilter<TBitmap>() {
  return "Bitmaps (*.bmp)|*.bmp";
}

std::string AllPicturesFilter() {
  std::string every, lines;
  for (const PictureFormat& format : PictureFormats()) {
    const std::string patterns(format.patterns);
    // Patterns "*.a" and "*.b" make "*.a *.b" here, with no leading space.
    every += (every.empty() ? "" : " ") + patterns;
    lines += "|" + std::string(format.name) + " (" + patterns + ")|" + patterns;
  }
  return "All pictures (" + every + ")|" + every + lines + "|All files (*)|*";
}
