// A form's picture going out at one byte a pixel: copied to the clipboard,
// saved to a file. Forms offer both on Ctrl+C and Ctrl+S and, where asked, a
// context menu. Which byte each pixel gives, the name a save proposes and
// the types it offers are the program's to say.
#pragma once

#include <functional>
#include <string>

#include "graphics/png_writer.h"

class QAction;
class TBitmap;
class TForm;

// What a form copies and saves, and how.
struct PictureSource {
  // The picture; null or empty: nothing to copy or save.
  std::function<const TBitmap*()> picture;
  // Where each pixel's level (0 to 255) lies in the rows of `picture`, whose
  // size it has. Called on the GUI thread; the rows are then read on others.
  std::function<GrayLevels(const TBitmap& picture)> levels;
  // The full name the save dialog proposes.
  std::function<std::string()> save_name;
  // The save dialog's filter ("Description|pattern|..."), its first entry
  // the default.
  std::string save_filter;
};

// Adds "Copy" (Ctrl+C) and "Save As..." (Ctrl+S) to the form's window as
// window-wide shortcuts; with `context_menu` they are also its context menu
// (disabled while there is nothing to take). Both take the picture as it
// is at that moment (TakePicture) and do the rest off the GUI thread. Copy puts it on the
// clipboard (picture_mime): an 8-bit PNG encoded in the background, and an
// 8-bit image of the levels for the other image types; refused by the memory
// budget, it says so in a box of the form's window and leaves the clipboard
// as it was. Save asks for a file
// through the dialog seam, owned by the form's window, and writes the levels
// at 8 bits a pixel in the background (save_job): a name ending in ".bmp"
// (any case) gets a BMP whose 256-entry palette shows level v as (v, v, v),
// any other an 8-bit PNG of one channel.
// Returns the two commands, the window's own: a menu can show them too
// (TMenuItem::AddCommand), keys and all, without a second binding of the keys.
struct PictureCommands {
  QAction* copy;
  QAction* save;
};
PictureCommands AddPictureCommands(TForm& form, PictureSource source, bool context_menu);
