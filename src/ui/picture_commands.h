// A form's picture going out at one byte a pixel: copied to the clipboard,
// saved to a file. Forms offer both on Ctrl+C and Ctrl+S and, where asked, a
// context menu. Which byte each pixel gives, the name a save proposes and
// the types it offers are the program's to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TBitmap;
class TForm;

// Rows of one byte a pixel to be filled, top row first.
class ByteRows {
 public:
  ByteRows(std::uint8_t* first_row, std::ptrdiff_t stride, int width, int height)
      : first_row_(first_row), stride_(stride), width_(width), height_(height) {}
  std::uint8_t* Row(int y) const { return first_row_ + y * stride_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  std::uint8_t* first_row_;
  std::ptrdiff_t stride_;
  int width_, height_;
};

// What a form copies and saves, and how.
struct PictureSource {
  // The picture; null or empty: nothing to copy or save.
  std::function<const TBitmap*()> picture;
  // Fills rows of the picture's size with its pixels' levels, 0 to 255.
  std::function<void(const TBitmap& picture, ByteRows levels)> levels;
  // The full name the save dialog proposes.
  std::function<std::string()> save_name;
  // The save dialog's filter ("Description|pattern|..."), its first entry
  // the default.
  std::string save_filter;
};

// Adds "Copy" (Ctrl+C) and "Save As..." (Ctrl+S) to the form's window; with
// `context_menu` they are also its context menu. Copy puts an 8-bit image of
// the levels on the clipboard. Save asks for a file through the dialog seam,
// owned by the form's window, and writes the levels at 8 bits a pixel: a name
// ending in ".bmp" (any case) gets a BMP whose 256-entry palette shows level
// v as (v, v, v), any other an 8-bit PNG of one channel. Through a temporary
// file in the target folder, renamed into place only when complete: a
// failure leaves no partial file and an existing one untouched, and throws
// an Exception "Cannot save file <path>: <reason>". What either throws is
// shown as the message loop shows a handler's error.
void AddPictureCommands(TForm& form, PictureSource source, bool context_menu);
