// The main window: the source view, the gray result view, the algorithm
// label and the open command; and the state its handlers share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/bitmap.h"
#include "graphics/page_memory.h"
#include "ui/dialogs/dialogs.h"
#include "ui/forms/controls.h"
#include "ui/forms/forms.h"
#include "ui/forms/menus.h"

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);

  TImage* Image1 = nullptr;  // the loaded picture
  TImage* Image2 = nullptr;  // its gray version
  TLabel* Label1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* Open1 = nullptr;
  TMenuItem* Bmp1 = nullptr;
  TOpenPictureDialog* OpenPictureDialog1 = nullptr;

  void Bmp1Click(TComponent* sender);
  void Image2MouseDown(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);
  void Image2MouseMove(TComponent* sender, TShiftState shift, int x, int y);
  void Image2MouseUp(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);
};

extern TForm1* Form1;

// The last loaded picture, in 24 bits per pixel once loaded. Lives as long as
// the process.
extern TBitmap* SourceBitmap;
// Its size in pixels; 0 until the first load.
extern std::int32_t PictureWidth;
extern std::int32_t PictureHeight;
// One gray level per pixel, row-major (PictureWidth * row + col), in fresh
// memory that the conversion fills a batch of rows at a time.
extern FreshArray<double> IntensityPlane;
// A press on the result view arms the tear-off; a release or a tear-off disarms it.
extern bool DragArmed;
// The file whose gray version the result view shows (the name the save
// dialog proposes is made from it); empty until an open converts a picture.
extern std::string ResultSourceFile;

// Opens `path` (a full path) through the open command, with the dialog's
// step answered by it: a file from the command line or a drop.
void OpenPicture(const std::string& path);

// Watches the open command (Bmp1Click): called with each of its steps' names
// as the step begins, and with nullptr as the command ends. Null by default;
// the benchmark times the steps through it, tests make a step fail in it.
using OpenStepObserver = void (*)(const char* step);
extern OpenStepObserver open_step_observer;

// Paints the gray version of SourceBitmap into Form1->Image2, pixel by pixel,
// recording every level in IntensityPlane. From kThreadedConvertPixels on,
// kPassThreads threads convert whole rows; all have finished when it returns.
void ConvertToGray();

// The picture size (pixels) from which the conversion uses more than one
// thread: smaller pictures are not worth a thread's start
// (docs/performance.md, "Threads").
constexpr std::int64_t kThreadedConvertPixels = 1'000'000;
// The threads ConvertToGray uses: 0 (the default) chooses by the picture's
// size, any other count is used for every picture (tests compare the paths).
extern int convert_threads;
