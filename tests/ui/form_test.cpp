// Forms built from descriptions: geometry, settings, scrolling, closing, and
// the load errors that name file, line and name.
#include <QFontMetrics>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "graphics/exceptions.h"
#include "ui/forms/application.h"
#include "ui/forms/controls.h"
#include "ui/forms/menus.h"
#include "ui_fixture.h"

namespace {

// 0x336699 as written in a description: red 0x99, green 0x66, blue 0x33.
constexpr TColor kBackground = 3368601;

// Holds what a form binds to: a pointer for each component, null until a load fills it in, and the
// handlers. The tests declare it before the form, so it is destroyed after the form and the
// handlers bound to it stay valid for the form's whole life.
struct Fields {
  TImage* Image1 = nullptr;
  TLabel* Label1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* Open1 = nullptr;
  TOpenPictureDialog* Dialog1 = nullptr;
  int paints = 0;

  // Ties the names used in a description to these members. The load writes each component it
  // creates into the member published under that name, checking the class as well, and connects
  // events to this object. A name left out here is a load error, which several entries of
  // kLoadErrors rely on.
  Published Table() {
    return Published()
        .Field("Image1", Image1)
        .Field("Label1", Label1)
        .Field("MainMenu1", MainMenu1)
        .Field("Open1", Open1)
        .Field("Dialog1", Dialog1)
        .Event("Paint", this, &Fields::Paint)
        .Event("Down", this, &Fields::Down);
  }
  void Paint(TComponent*) { ++paints; }
  // Only the signature matters: it fits OnMouseDown, and the load errors use it as a handler that
  // does not fit OnMouseMove.
  void Down(TComponent*, TMouseButton, TShiftState, int, int) {}
};

// The form's own settings, and every kind of component.
std::string Description(bool with_menu) {
  std::string text = R"(form Window : TWindow {
  Left = 40
  Top = 30
  Width = 300
  Height = 200
  Caption = "A window"
  Color = 3368601
  Font.Name = "MS Sans Serif"
  Font.Height = -11
  Font.Color = clWhite
  FormStyle = fsNormal
  OnPaint = Paint
  PixelsPerInch = 96
  TextHeight = 13
)";
  // MainMenu1 is declared in both variants; this line alone attaches it to the form. It names a
  // component declared further down, so the reference can only be resolved once the components
  // exist.
  if (with_menu) text += "  Menu = MainMenu1\n";
  text += R"(  Image1 : TImage {
    Left = 8
    Top = 9
    Width = 50
    Height = 40
    Stretch = true
    OnMouseDown = Down
  }
  Label1 : TLabel {
    Left = 70
    Top = 12
    Width = 32
    Height = 13
    Caption = "Label1"
  }
  MainMenu1 : TMainMenu {
    Open1 : TMenuItem {
      Caption = "Open"
    }
  }
  Dialog1 : TOpenPictureDialog {
    Filter = "Bitmaps (*.bmp)|*.bmp"
  }
}
)";
  return text;
}

// Loads the full description once and checks each kind of value it can hold: strings, integers,
// colours, constants, font settings, handlers, and references to components.
TEST(FormDescription, BuildsTheFormAndBindsItsFields) {
  Fields fields;
  TestForm form;
  form.Load(Description(true), fields.Table());

  EXPECT_EQ(form.Name(), "Window");
  EXPECT_EQ(form.Caption(), "A window");
  EXPECT_EQ(form.Window()->windowTitle().toStdString(), "A window");
  EXPECT_EQ(form.Color(), kBackground);
  EXPECT_EQ(form.Font().Color, clWhite);
  // A negative Font.Height is a size in pixels, so -11 gives 11.
  EXPECT_EQ(form.ClientWidget()->font().pixelSize(), 11);
  EXPECT_EQ(form.FormStyle(), fsNormal);
  EXPECT_TRUE(form.OnPaint);

  // ASSERT rather than EXPECT, because the following lines dereference the pointer and a null
  // would crash the whole test program.
  ASSERT_NE(fields.Image1, nullptr);
  EXPECT_EQ(fields.Image1->Owner(), &form);
  EXPECT_EQ(fields.Image1->Parent(), &form);
  // A TRect holds edges, not sizes: right is 8 + 50 = 58 and bottom is 9 + 40 = 49.
  EXPECT_EQ(fields.Image1->BoundsRect(), (TRect{8, 9, 58, 49}));
  EXPECT_TRUE(fields.Image1->Stretch());
  EXPECT_TRUE(fields.Image1->OnMouseDown);
  // The description sets only OnMouseDown, so an event it does not mention must stay empty.
  EXPECT_FALSE(fields.Image1->OnMouseUp);
  // The controls' widgets sit in the client widget, not directly in the window, so the menu bar
  // and scrolling can shift them all together.
  EXPECT_EQ(fields.Image1->Widget()->parentWidget(), form.ClientWidget());

  ASSERT_NE(fields.Label1, nullptr);
  EXPECT_EQ(fields.Label1->Caption(), "Label1");
  EXPECT_EQ(form.Menu(), fields.MainMenu1);
  ASSERT_NE(fields.Open1, nullptr);
  // The item's parent is the menu's root item, not the menu component itself. FindComponent on the
  // form still finds it by name, however deep it is nested.
  EXPECT_EQ(fields.Open1->Parent(), fields.MainMenu1->Items());
  ASSERT_NE(fields.Dialog1, nullptr);
  EXPECT_EQ(fields.Dialog1->Filter, "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(form.FindComponent("Open1"), fields.Open1);
}

// One variant of the geometry test. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique in the suite.
struct GeometryCase {
  const char* name;
  bool with_menu;
  int client_height;
};

class FormGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Left/Top/Width/Height are the outer frame; the window gets 10 x 35 less,
// and a menu bar takes 20 more of the height from the controls.
TEST_P(FormGeometry, OuterSizeLessTheFrameIsTheWindowsClientSize) {
  Fields fields;
  TestForm form;
  form.Load(Description(GetParam().with_menu), fields.Table());
  form.Show();
  PumpEvents(20);

  EXPECT_EQ(form.Width(), 300);
  EXPECT_EQ(form.Height(), 200);
  // 300 - 10 = 290 wide. The height is 200 - 35 = 165 without a menu and 165 - 20 = 145 with one.
  EXPECT_EQ(form.ClientWidth(), 290);
  EXPECT_EQ(form.ClientHeight(), GetParam().client_height);
  EXPECT_EQ(form.ClientRect(), (TRect{0, 0, 290, GetParam().client_height}));
  EXPECT_EQ(form.Window()->pos(), QPoint(40, 30));
  EXPECT_EQ(form.Window()->size(), QSize(290, 165));
  EXPECT_EQ(form.ClientWidget()->size(), QSize(290, GetParam().client_height));
  // The client widget starts right below the menu bar: at 165 - 145 = 20 with a menu and at 0
  // without.
  EXPECT_EQ(form.ClientWidget()->mapTo(form.Window(), QPoint(0, 0)),
            QPoint(0, 165 - GetParam().client_height));
  // The bar exists in both variants and is merely hidden without a menu, so its visibility is what
  // tells them apart.
  auto* bar = form.Window()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->isVisible(), GetParam().with_menu);

  form.SetBounds(5, 6, 150, 120);
  PumpEvents(20);
  EXPECT_EQ(form.Window()->pos(), QPoint(5, 6));
  EXPECT_EQ(form.Window()->size(), QSize(140, 85));
  // The outer height falls from 200 to 120, and the client height falls by the same 80: to 85
  // without a menu, to 65 with one. The frame and the bar keep their sizes.
  EXPECT_EQ(form.ClientHeight(), GetParam().client_height - 80);
  EXPECT_EQ(form.ClientWidget()->height(), GetParam().client_height - 80);
}

INSTANTIATE_TEST_SUITE_P(Menu, FormGeometry,
                         ::testing::Values(GeometryCase{"without_menu", false, 165},
                                           GeometryCase{"with_menu", true, 145}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormDescription, ColorAndOnPaintShowInTheClientArea) {
  Fields fields;
  TestForm form;
  form.Load(Description(false), fields.Table());
  form.Show();
  PumpEvents(20);
  EXPECT_GT(fields.paints, 0);
  const QImage shown = Shown(form.ClientWidget());
  // This point lies clear of both controls: the image ends at 58, 49 and the label at 102, 25. The
  // next point lies inside the image.
  EXPECT_EQ(shown.pixel(200, 150), QtRgb(kBackground));
  EXPECT_EQ(shown.pixel(30, 30), QtRgb(kBackground));  // an empty image shows the form
}

TEST(FormDescription, ALabelFitsItsCaptionInTheFormsFont) {
  Fields fields;
  TestForm form;
  form.Load(Description(false), fields.Table());
  TLabel& label = *fields.Label1;
  // Measures with the font the label really uses, so the expected sizes hold whichever font the
  // platform puts in place of the one named.
  const QFontMetrics metrics(label.Widget()->font());
  EXPECT_EQ(label.Widget()->font().pixelSize(), 11);

  label.SetCaption(" Algorithm: Gray color ");
  EXPECT_EQ(label.Left(), 70);
  EXPECT_EQ(label.Top(), 12);
  // The caption has a space at each end, and both count towards the width. The comparison with the
  // trimmed text below fails if they are dropped.
  EXPECT_EQ(label.Width(), metrics.horizontalAdvance(" Algorithm: Gray color "));
  EXPECT_GT(label.Width(), metrics.horizontalAdvance("Algorithm: Gray color"));
  EXPECT_EQ(label.Height(), metrics.height());
  EXPECT_EQ(label.Widget()->geometry(), QRect(70, 12, label.Width(), label.Height()));

  // The caption in the font's colour (white), the form's colour around it.
  form.Show();
  PumpEvents(20);
  const QImage shown = Shown(form.ClientWidget(), label.Widget()->geometry());
  // Counts nearly white pixels. The background's brightest channel is 0x99, well under 0xE0, so
  // only the text can add to the count. The low bound of 10 leaves room for smoothed glyph edges.
  int lit = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      lit += qRed(shown.pixel(x, y)) > 0xE0 && qGreen(shown.pixel(x, y)) > 0xE0 &&
             qBlue(shown.pixel(x, y)) > 0xE0;
  EXPECT_GT(lit, 10);
  // The caption begins with a space, so the label's first pixel shows what lies behind the text.
  EXPECT_EQ(shown.pixel(0, 0), QtRgb(kBackground));
}

TEST(FormDescription, AnEmbeddedDescriptionIsReadFromTheResources) {
  TImage* image = nullptr;
  // Declared before the form so that it outlives the handler bound to it.
  struct Handlers {
    void FormPaint(TComponent*) {}
  } handlers;
  TestForm form;
  form.LoadResource(
      "unit2.form",
      Published().Field("Image1", image).Event("FormPaint", &handlers, &Handlers::FormPaint));
  EXPECT_EQ(form.Width(), 204);
  EXPECT_EQ(form.FormStyle(), fsStayOnTop);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 105);

  TestForm missing;
  // Only EFOpenError is caught here; another type would escape and fail the test. The expected
  // message shows that the bare name is looked up under :/forms/.
  try {
    missing.LoadResource("nothing.form", Published());
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file :/forms/nothing.form");
  }
}

// A description that must fail to load, with the whole message expected. The name only labels the
// case in the test output.
struct LoadError {
  const char* name;
  const char* text;
  const char* message;
};

const LoadError kLoadErrors[] = {
    {"unknown form property", "form F : TF {\n  Colour = clBtnFace\n}",
     "test.form:2: unknown property 'Colour'"},
    {"unknown component property", "form F : TF {\n  Image1 : TImage {\n    Strech = true\n  }\n}",
     "test.form:3: unknown property 'Strech'"},
    {"property of another class", "form F : TF {\n  Image1 : TImage {\n    Caption = \"x\"\n  }\n}",
     "test.form:3: unknown property 'Caption'"},
    {"unknown class", "form F : TF {\n\n  Image1 : TPicture {\n  }\n}",
     "test.form:3: unknown class 'TPicture'"},
    {"unknown colour", "form F : TF {\n  Color = clPink\n}",
     "test.form:2: unknown constant 'clPink'"},
    {"unknown style", "form F : TF {\n  FormStyle = fsMDIChild\n}",
     "test.form:2: unknown constant 'fsMDIChild'"},
    {"not a boolean", "form F : TF {\n  Image1 : TImage {\n    Stretch = yes\n  }\n}",
     "test.form:3: unknown constant 'yes'"},
    {"unknown menu", "form F : TF {\n  Menu = MainMenu2\n}",
     "test.form:2: unknown component 'MainMenu2'"},
    {"menu that is no menu", "form F : TF {\n  Menu = Image1\n  Image1 : TImage {}\n}",
     "test.form:2: component 'Image1' is not a TMainMenu"},
    {"unknown handler", "form F : TF {\n  OnPaint = FormPaint\n}",
     "test.form:2: unknown handler 'FormPaint'"},
    {"handler of the wrong kind",
     "form F : TF {\n  Image1 : TImage {\n    OnMouseMove = Down\n  }\n}",
     "test.form:3: handler 'Down' does not fit OnMouseMove"},
    {"component not published", "form F : TF {\n  Image2 : TImage {}\n}",
     "test.form:2: component 'Image2' is not published as a TImage"},
    {"published as another class", "form F : TF {\n  Label1 : TImage {}\n}",
     "test.form:2: component 'Label1' is not published as a TImage"},
    {"menu item outside a menu", "form F : TF {\n  Open1 : TMenuItem {}\n}",
     "test.form:2: menu item 'Open1' is outside a menu"},
    {"component inside a menu",
     "form F : TF {\n  MainMenu1 : TMainMenu {\n    Image1 : TImage {}\n  }\n}",
     "test.form:3: 'Image1' cannot be inside a menu"},
    {"component inside an image",
     "form F : TF {\n  Image1 : TImage {\n    Label1 : TLabel {}\n  }\n}",
     "test.form:3: 'Image1' cannot hold components"},
    {"string for an integer", "form F : TF {\n  Left = \"10\"\n}",
     "test.form:2: property 'Left' needs an integer"},
    {"integer for a string", "form F : TF {\n  Caption = 10\n}",
     "test.form:2: property 'Caption' needs a string"},
    {"integer out of range", "form F : TF {\n  Width = 4294967296\n}",
     "test.form:2: value of 'Width' is out of range"},
    {"colour out of range", "form F : TF {\n  Color = 16777216\n}",
     "test.form:2: value of 'Color' is out of range"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadError. Without it a failing case would be printed as raw bytes or pointers.
void PrintTo(const LoadError& c, std::ostream* os) { *os << c.name; }

class FormLoadError : public ::testing::TestWithParam<LoadError> {};

TEST_P(FormLoadError, NamesFileLineAndName) {
  Fields fields;
  TestForm form;
  try {
    form.Load(GetParam().text, fields.Table());
    // Reached only if the load succeeds; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    // The catch takes the base class, so the message alone decides whether the right error was
    // raised.
    EXPECT_EQ(error.Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormLoadError, ::testing::ValuesIn(kLoadErrors));

// A small form whose one image can be moved past the client area.
class FormScrolling : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.Load(R"(form F : TF {
  Width = 200
  Height = 150
  Image1 : TImage {
    Left = 10
    Top = 10
    Width = 50
    Height = 50
  }
})",
               Published().Field("Image1", image_));
    form_.Show();
    PumpEvents(20);
  }
  // A widget counts as visible only while its window is shown, so this is meaningful only after
  // SetUp has shown the form.
  bool Scrolls() const {
    auto* scroll = form_.Window()->findChild<QScrollArea*>();
    return scroll->horizontalScrollBar()->isVisible() || scroll->verticalScrollBar()->isVisible();
  }

  TestForm form_;
  TImage* image_ = nullptr;
};

TEST_F(FormScrolling, ScrollBarsShowOnlyWhileAControlReachesPastTheClientArea) {
  EXPECT_FALSE(Scrolls());
  // Reaches 150 + 300 = 450 across and 100 + 200 = 300 down, past a client area of 190 x 115. The
  // client widget grows to exactly that extent.
  image_->SetBounds(150, 100, 300, 200);
  PumpEvents(20);
  EXPECT_TRUE(Scrolls());
  // Positions stay in the scrolled content, not on screen.
  EXPECT_EQ(image_->Widget()->geometry(), QRect(150, 100, 300, 200));
  EXPECT_EQ(form_.ClientWidget()->size(), QSize(450, 300));
  // Fills the client area exactly, 200 - 10 by 150 - 35. Touching the edge is not reaching past
  // it, so bars already showing must go away again.
  image_->SetBounds(0, 0, 190, 115);
  PumpEvents(20);
  EXPECT_FALSE(Scrolls());
}

// A form asked to be far larger than the screen keeps the size asked; its
// window is as large as the screen can show, and the client area scrolls.
TEST(FormWindow, AFormLargerThanTheScreenScrollsInAWindowTheScreenHolds) {
  constexpr TColor kRed = RGBColor(255, 0, 0);
  constexpr TColor kBlue = RGBColor(0, 0, 255);
  TImage* image = nullptr;
  TestForm form;
  form.Load(R"(form F : TF {
  Left = 0
  Top = 0
  Width = 3010
  Height = 2035
  Image1 : TImage {
    Left = 0
    Top = 0
    Width = 3000
    Height = 2000
  }
})",
            Published().Field("Image1", image));
  TCanvas* canvas = image->Canvas();  // white, 3000 x 2000
  // Marks opposite corners of the image, so that the pixels on screen tell which end of the
  // content is in view.
  canvas->SetPixels(2999, 1999, kRed);
  canvas->SetPixels(0, 0, kBlue);
  form.Show();
  PumpEvents(20);

  EXPECT_EQ(form.Width(), 3010);
  EXPECT_EQ(form.Height(), 2035);
  EXPECT_EQ(form.ClientWidth(), 3000);
  EXPECT_EQ(form.ClientHeight(), 2000);
  const QSize screen = form.Window()->screen()->availableSize();
  // The test means nothing on a screen that could hold the whole form, so it stops here in that
  // case.
  ASSERT_LT(screen.width(), 3010);
  ASSERT_LT(screen.height(), 2035);
  EXPECT_EQ(form.Window()->size(), screen - QSize(TForm::kFrameWidth, TForm::kFrameHeight));

  auto* scroll = form.Window()->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll->horizontalScrollBar()->isVisible());
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
  const QWidget* viewport = scroll->viewport();
  // The viewport stays put while its content scrolls beneath it, so this origin serves for both
  // the first and the last pixel.
  const QPoint origin = viewport->mapTo(form.Window(), QPoint(0, 0));
  EXPECT_EQ(Shown(form.Window()).pixel(origin), QtRgb(kBlue));
  // At both maximums the content's bottom right corner must meet the viewport's, which proves that
  // no part of the image is out of reach.
  scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  PumpEvents(20);
  const QPoint last = origin + QPoint(viewport->width() - 1, viewport->height() - 1);
  EXPECT_EQ(Shown(form.Window()).pixel(last), QtRgb(kRed));
}

TEST(FormWindow, StayOnTopIsAWindowFlagThatSurvivesAChangeWhileShown) {
  TestForm form;
  form.Load("form F : TF {\n  FormStyle = fsStayOnTop\n}");
  EXPECT_TRUE(form.Window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.Window()->isWindow());
  form.Show();
  // Qt hides a window when its flags change, so the form has to show itself again for the last
  // check to hold.
  form.SetFormStyle(fsNormal);
  EXPECT_FALSE(form.Window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.Visible());
}

TEST(FormWindow, ClosingAFormThatIsNotTheMainFormOnlyHidesIt) {
  TestForm form;
  form.Show();
  EXPECT_TRUE(form.Visible());
  form.Close();
  EXPECT_FALSE(form.Visible());
  // A closed form can be shown again, so closing must not destroy it or its window object.
  form.Show();
  form.Window()->close();  // the close button does the same
  EXPECT_FALSE(form.Visible());
  EXPECT_NE(Application->MainForm(), &form);
}

// OnClosed runs for a close from the program or the close button, with the
// window already hidden; a Hide alone is no close.
TEST(FormWindow, OnClosedRunsOnceForEachCloseAfterTheWindowIsHidden) {
  TestForm form;
  // Gets one entry for each call, so a single comparison at the end checks both the number of
  // closes and that the window was hidden each time.
  std::vector<bool> visible_when_closed;
  form.OnClosed = [&](TComponent* sender) {
    EXPECT_EQ(sender, &form);
    visible_when_closed.push_back(form.Visible());
  };
  form.Show();
  form.Hide();
  EXPECT_TRUE(visible_when_closed.empty());
  form.Show();
  form.Close();
  form.Show();
  form.Window()->close();
  EXPECT_EQ(visible_when_closed, (std::vector<bool>{false, false}));
}

// A hidden form's native window goes once the loop runs; a Show brings a
// new one, and a Show before the loop runs keeps the one it has.
TEST(FormWindow, AHiddenFormReleasesItsNativeWindowAndAShowMakesANewOne) {
  TestForm form;
  form.Load("form F : TF {\n  Width = 200\n  Height = 150\n  Caption = \"F\"\n}");
  form.Show();
  QApplication::processEvents();
  ASSERT_NE(form.Window()->windowHandle(), nullptr);
  form.Close();
  // Only asks for the release; the native window is dropped when the event loop next runs.
  form.ReleaseNativeWindow();
  EXPECT_NE(form.Window()->windowHandle(), nullptr);  // not before the loop runs
  QApplication::processEvents();
  EXPECT_EQ(form.Window()->windowHandle(), nullptr);
  // Qt's own record that the widget has a native window must be cleared too, or the next Show
  // would not create one.
  EXPECT_FALSE(form.Window()->testAttribute(Qt::WA_WState_Created));

  form.Show();
  QApplication::processEvents();
  EXPECT_TRUE(form.Visible());
  ASSERT_NE(form.Window()->windowHandle(), nullptr);
  EXPECT_EQ(form.Window()->windowTitle(), "F");
  // Title and size live in the widget, so they carry over to the new native window: 200 - 10 by
  // 150 - 35.
  EXPECT_EQ(form.Window()->size(), QSize(190, 115));
  // Shown again before the loop ran: it keeps its window.
  form.Hide();
  // The request is still pending when Show runs, so it must find the form visible again and leave
  // the window alone.
  form.ReleaseNativeWindow();
  form.Show();
  QApplication::processEvents();
  EXPECT_TRUE(form.Visible());
  EXPECT_NE(form.Window()->windowHandle(), nullptr);
}

TEST(FormWindow, RefreshPaintsBeforeItReturns) {
  Fields fields;
  TestForm form;
  form.Load(Description(false), fields.Table());
  form.Show();
  PumpEvents(20);
  // Taken after the events have settled, so no paint left over from Show can add to the count. No
  // events are processed after Refresh, so the one extra paint must have happened inside the call.
  const int before = fields.paints;
  form.Refresh();
  EXPECT_EQ(fields.paints, before + 1);
}

}  // namespace
