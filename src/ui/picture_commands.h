// The gray picture going out: copied to the clipboard, saved to a file.
// Forms offer both on Ctrl+C and Ctrl+S and, where asked, a context menu.
#pragma once

#include <functional>
#include <string>

class TBitmap;
class TForm;

// What a form copies and saves.
struct PictureSource {
  // The picture; null or empty: nothing to copy or save.
  std::function<const TBitmap*()> picture;
  // The file it was made from, for the name the save dialog proposes.
  std::function<std::string()> origin;
};

// Adds "Copy" (Ctrl+C) and "Save As..." (Ctrl+S) to the form's window; with
// `context_menu` they are also its context menu. What they throw is shown
// as the message loop shows a handler's error.
void AddPictureCommands(TForm& form, PictureSource source, bool context_menu);

// The save dialog's filter: PNG first (the default), then BMP.
extern const char* const kSavePictureFilter;

// The picture on the clipboard as an 8-bit gray image; every pixel's level
// is its green component (the three are equal in a gray picture).
void CopyPicture(const TBitmap& picture);
// Asks for a file through the dialog seam, owned by `owner`, and saves there.
void SavePictureAs(TForm& owner, const TBitmap& picture, const std::string& origin);
// "<folder of origin>/<origin's name less its suffix>-gray.png".
std::string SuggestedSaveName(const std::string& origin);
// Writes the picture at 8 bits a pixel: a name ending in ".bmp" (any case)
// gets a BMP with a 256-level gray palette, any other a gray PNG. Through a
// temporary file in the target folder, renamed into place only when
// complete: a failure leaves no partial file and an existing one untouched.
// Throws an Exception "Cannot save file <path>: <reason>".
void SaveGrayPicture(const TBitmap& picture, const std::string& path);
