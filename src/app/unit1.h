// The main window: the source view, the gray result view, the algorithm
// label and the open command; and the state its handlers share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gray_methods.h"
#include "app/picture_information.h"
#include "app/picture_load.h"
#include "graphics/bitmap.h"
#include "graphics/page_memory.h"
#include "ui/dialogs/dialogs.h"
#include "ui/forms/controls.h"
#include "ui/forms/forms.h"
#include "ui/forms/menus.h"

class TForm3;

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);
  ~TForm1() override;  // cancels an open under way and waits for it

  TImage* Image1 = nullptr;  // the loaded picture
  TImage* Image2 = nullptr;  // its gray version
  TLabel* Label1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* Open1 = nullptr;
  TMenuItem* Bmp1 = nullptr;
  TOpenPictureDialog* OpenPictureDialog1 = nullptr;
  // The menu of gray methods, one radio item each, in the order of
  // GrayMethods().
  TMenuItem* Algorithm1 = nullptr;
  std::vector<TMenuItem*> AlgorithmItems;

  void Bmp1Click(TComponent* sender);
  void AlgorithmClick(TComponent* sender);
  void Image2MouseDown(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);
  void Image2MouseMove(TComponent* sender, TShiftState shift, int x, int y);
  void Image2MouseUp(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);

  // The "Picture" menu, after "Open": the open command that reads every
  // format by content (the one every road in from outside takes), the
  // picture's information, and the window's own save and copy commands.
  TMenuItem* Picture1 = nullptr;
  TMenuItem* OpenPicture1 = nullptr;
  TMenuItem* PictureInformation1 = nullptr;

  void OpenPicture1Click(TComponent* sender);
  void PictureInformation1Click(TComponent* sender);

  // The open by content decodes off the GUI thread once its dialog has
  // answered: the old picture stays shown, the loop runs, and the new one
  // takes the window's steps when it is ready. True from the dialog's answer
  // to then. Any other open (by either command), and closing the window,
  // cancel it first: a cancelled open shows nothing.
  bool OpenInProgress() const { return pending_ != nullptr; }
  void CancelOpen();
  // Where that open reads its file (OpenPictureFile by default); tests put
  // a source of their own between, one that blocks until they let it go.
  void SetOpenSource(OpenPictureSource source) { open_source_ = std::move(source); }

  // What the last open that loaded a picture read of its file; nothing
  // before the first.
  const std::optional<OpenedPicture>& LastOpened() const { return last_opened_; }
  // The loaded picture's colour space as the luminance and L* methods need
  // it: made by the open from what the file says, sRGB before the first and
  // for "Open" > "*.Bmp" (its load hands over no colour fields).
  const PictureGray& PictureColours() const { return picture_gray_; }
  // The picture information window, once Ctrl+I has made it; owned by this form.
  TForm* InformationWindow() const;

  // The "View" menu, after "Open": zoom and the tear-off by key.
  TMenuItem* View1 = nullptr;
  TMenuItem* ZoomIn1 = nullptr;
  TMenuItem* ZoomOut1 = nullptr;
  TMenuItem* BestFit1 = nullptr;
  TMenuItem* ActualSize1 = nullptr;
  TMenuItem* TearOff1 = nullptr;
  TMenuItem* ZoomShown1 = nullptr;  // disabled: says the zoom

  void ZoomIn1Click(TComponent* sender);
  void ZoomOut1Click(TComponent* sender);
  void BestFit1Click(TComponent* sender);
  void ActualSize1Click(TComponent* sender);
  void TearOff1Click(TComponent* sender);

  // How both views are zoomed: at a factor the user chose, or to fit the
  // window, which follows each picture opened and the window's size.
  enum class Zooming { kFactor, kBestFit };
  Zooming ZoomMode() const { return zoom_mode_; }
  double ZoomFactor() const { return zoom_; }

  // The gray method the next conversion uses: an index into GrayMethods(),
  // 0 (the program's own) at start unless StartWithGrayMethod chose another.
  int ChosenGrayMethod() const { return chosen_method_; }
  // The method whose gray the result view shows.
  int ShownGrayMethod() const { return shown_method_; }
  // The file whose gray version the result view shows (the name the save
  // dialog proposes is made from it); empty until an open converts a picture.
  const std::string& ResultSourceFile() const { return result_source_file_; }

  // Makes `method` the chosen one (its menu item checked) and, where the
  // source picture is still there, re-makes the gray from it in place: the
  // plane and the result view rewritten, the label renamed once an open has
  // named a method in it, nothing moved.
  void ChooseGrayMethod(int method);
  // The choice alone, as the command line makes it before the window first
  // shows: its item checked and the result view named by it, nothing
  // converted (the next open or ConvertToGray uses it).
  void StartWithGrayMethod(int method);

  // Watches the open command (Bmp1Click): called with each of its steps'
  // names as the step begins, and with nullptr as the command ends. Null by
  // default; the benchmark times the steps through it, tests make a step
  // fail in it.
  using OpenStepObserver = void (*)(const char* step);
  void SetOpenStepObserver(OpenStepObserver observer) { open_step_observer_ = observer; }

  // The threads ConvertToGray uses: 0 (the default) chooses by the
  // picture's size, any other count is used for every picture (tests and
  // the benchmark compare the paths).
  int ConvertThreads() const { return convert_threads_; }
  void SetConvertThreads(int threads) { convert_threads_ = threads; }

 private:
  friend void ConvertToGray();  // records the method it paints by

  void Step(const char* name) const;
  // The open command's steps, Bmp1Click's, with the dialog's filter and the
  // load (named `load_step` to the observer) the one part that differs.
  void RunOpenCommand(const std::string& filter, const char* load_step,
                      const std::function<void(const std::string& path)>& load);
  // Its parts, which the open by content takes around its background load.
  void ReleasePicture();
  // From "PixelFormat = pf24bit" to the zoom: SourceBitmap shown, its gray
  // adopted from `made` where the load made it by the chosen method, else
  // converted here.
  void ShowPicture(const std::string& path, LoadedPicture* made);
  void EndOpenCommand();  // the layout, the caption and the repaint
  // The background load has returned (from the loop).
  void OpenEnded();
  void ShowInformation();
  // Names the result view for a screen reader by the method of its gray.
  void NameResultView();
  // Zooms both views to `zoom`, laid out as the open command lays them out;
  // the picture point under `anchor` (client-area pixels; by default the
  // middle of what shows) stays where it shows.
  void ZoomTo(Zooming mode, double zoom, std::optional<TPoint> anchor = std::nullopt);
  void ZoomViews();
  void LayOut();
  // The largest zoom at which both views and the label fit the room the
  // window has; at most 1 when `at_most_actual`.
  double FitToRoom(bool at_most_actual) const;
  double ZoomedOut(double zoom) const;  // one step out from `zoom`
  bool FormMouseWheel(TComponent* sender, TShiftState shift, int wheel_delta, int x, int y);
  void FormResize(TComponent* sender);

  Zooming zoom_mode_ = Zooming::kFactor;
  double zoom_ = 1.0;
  int wheel_eighths_ = 0;     // what turns of the wheel left short of a step
  bool views_sized_ = false;  // since an open sized the views to a picture

  int chosen_method_ = 0;
  int shown_method_ = 0;
  // Set once the open command has captioned the label with a method's name;
  // from then on a change of method renames it. Nothing else writes the
  // caption, so it is never cleared.
  bool label_names_method_ = false;
  std::string result_source_file_;
  std::optional<OpenedPicture> last_opened_;
  PictureGray picture_gray_;
  // The space the last load's pixels are in, for the source view: what the
  // file says on the open by content, what the header's colour fields say on
  // "*.Bmp" (read apart from its load).
  ColourSpace opened_colours_;
  TForm3* information_ = nullptr;  // owned as a component
  OpenStepObserver open_step_observer_ = nullptr;
  int convert_threads_ = 0;
  struct PendingOpen;
  std::unique_ptr<PendingOpen> pending_;  // the open by content under way
  OpenPictureSource open_source_ = OpenPictureFile;
};

// Opens a preview window of the result as the tear-off gesture does.
void TearOffPreview();

// The zooms the zoom commands step through: 2^(k/3), three steps to a
// doubling, up to kMaxZoom; a step from a zoom between two goes to the next.
constexpr double kMaxZoom = 32.0;
double ZoomStepIn(double zoom);
// Never below `smallest`.
double ZoomStepOut(double zoom, double smallest);
// "Zoom: 25 %", as the View menu says it.
std::string ZoomCaption(double zoom, bool best_fit);

// Where the open command puts the views and the label, for a picture shown
// at a zoom (the source view's top-left is the form's).
struct ViewsLayout {
  int left, top;  // the source view's top-left
  int label_width, label_height;
  int picture_width, picture_height;
};
// The client-area size the views and the label need at `zoom`.
TPoint ExtentAt(const ViewsLayout& layout, double zoom);
// The largest zoom, at most `at_most`, whose extent fits a room of
// room_width x room_height (the smallest that shows a pixel where none does).
double FitZoom(const ViewsLayout& layout, int room_width, int room_height, double at_most);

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

// " Algorithm: <name> ", the label's caption for a method.
std::string AlgorithmCaption(int method);

// Opens `path` (a full path) through the open command that reads by content
// ("Picture" > "Open picture…"), with the dialog's step answered by it: a
// file from the command line, a drop, or the file manager's "Open with".
void OpenPicture(const std::string& path);

// Paints the gray version of SourceBitmap by the chosen method
// (Form1->ChosenGrayMethod()) into Form1->Image2, pixel by pixel, recording
// every level in IntensityPlane. From kThreadedConvertPixels on,
// kPassThreads threads convert whole rows; all have finished when it returns.
void ConvertToGray();

// The picture size (pixels) from which the conversion uses more than one
// thread: smaller pictures are not worth a thread's start
// (docs/performance.md, "Threads").
constexpr std::int64_t kThreadedConvertPixels = 1'000'000;
