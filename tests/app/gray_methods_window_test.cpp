// Choosing how the gray is made: the menu of methods, the gray made again in
// place from the loaded picture, the previews left as they were, the names a
// screen reader speaks, the save name and the command line.
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/gray_export.h"
#include "app/gray_methods.h"
#include "graphics/icc_writer.h"
#include "program_fixture.h"

namespace {

// The colours of the test picture, 0x00RRGGBB, with each method's level
// worked out by hand, in the order of GrayMethods().
struct Colour {
  std::uint32_t rgb;
  int level[7];
};
const Colour kColours[] = {
    {0xFF0000, {76, 54, 127, 128, 85, 255, 136}},
    {0x00FF00, {150, 182, 220, 128, 85, 255, 224}},
    {0x0000FF, {27, 18, 76, 128, 85, 255, 82}},
    {0xFFFFFF, {255, 255, 255, 255, 255, 255, 255}},
    {0x000000, {0, 0, 0, 0, 0, 0, 0}},
    {0x808080, {128, 128, 128, 128, 128, 128, 137}},
    {0x1E140A, {21, 21, 22, 20, 20, 30, 18}},
    {0x3C7FC8, {114, 118, 124, 130, 129, 200, 133}},
};
constexpr int kWidth = 200, kHeight = 100;

// Blocks of 25 x 25 pixels, so that positions and channels both matter.
int BlockAt(int x, int y) { return (x / 25 + 3 * (y / 25)) % 8; }

// The first level of the plane that is not `method`'s; empty: none.
std::string PlaneMismatch(int method) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (IntensityPlane[std::size_t(y) * kWidth + std::size_t(x)] !=
          kColours[BlockAt(x, y)].level[method])
        return "plane at " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

class GrayMethodsTest : public ProgramTest {
 protected:
  void OpenBlocks() {
    Open(Picture("blocks.bmp", MakePicture(kWidth, kHeight, [](int x, int y) {
                   return kColours[BlockAt(x, y)].rgb;
                 })));
  }
  static void TearOff() {
    Press(PictureWidth / 2, PictureHeight / 2);
    Move(PictureWidth + 20, PictureHeight / 2);
    Release(PictureWidth + 20, PictureHeight / 2);
  }
  // The first pixel of `image` (kWidth x kHeight at its top-left, as
  // painted) whose gray is not `method`'s level of the picture; empty: none.
  static std::string FirstWrongPixel(const QImage& image, int method, QRect seen) {
    seen &= QRect(0, 0, kWidth, kHeight);
    if (seen.isEmpty()) return "nothing shows";
    for (int y = seen.top(); y <= seen.bottom(); ++y)
      for (int x = seen.left(); x <= seen.right(); ++x) {
        const int level = kColours[BlockAt(x, y)].level[method];
        if (image.pixel(x, y) != qRgb(level, level, level))
          return std::to_string(x) + "," + std::to_string(y) + " is " +
                 QString::number(image.pixel(x, y), 16).toStdString() + ", not level " +
                 std::to_string(level);
      }
    return {};
  }
  static QMenuBar* Bar() { return Form1->Window()->findChild<QMenuBar*>(); }
  // Chooses method `index` as the user does: its action in the menu.
  static void ChooseFromMenu(int index) {
    QAction* menu = Bar()->actions().back();
    menu->menu()->actions().at(index)->trigger();
    QApplication::processEvents();
  }
};

TEST_F(GrayMethodsTest, TheMenuComesLastWithEveryMethodAsARadioItemTheProgramsOwnChecked) {
  EXPECT_EQ(Form1->Algorithm1->Caption(), "Algorithm");
  ASSERT_EQ(Form1->Algorithm1->Count(), int(GrayMethods().size()));
  std::vector<std::string> captions;
  for (int i = 0; i < Form1->Algorithm1->Count(); ++i) {
    TMenuItem* item = Form1->Algorithm1->Items(i);
    captions.push_back(item->Caption());
    EXPECT_TRUE(item->RadioItem());
    EXPECT_EQ(item->Checked(), i == 0) << item->Caption();
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Gray color", "Luma (BT.709)",
                                                "Luminance (linear light)", "Lightness (HSL)",
                                                "Average", "Value (HSV)", "CIE lightness (L*)"}));
  // As shown: "Open" as designed, without mnemonics, the new one with them,
  // each a different letter.
  const QList<QAction*> top = Bar()->actions();
  EXPECT_EQ(top.front()->text(), "Open");
  EXPECT_EQ(top.front()->menu()->actions().at(0)->text(), "*.Bmp");
  EXPECT_EQ(top.back()->text(), "&Algorithm");
  QString keys;
  for (const QAction* action : top.back()->menu()->actions()) {
    const QString text = action->text();
    const qsizetype mark = text.indexOf(QLatin1Char('&'));
    ASSERT_GE(mark, 0) << text.toStdString();
    EXPECT_FALSE(keys.contains(text.at(mark + 1).toLower())) << text.toStdString();
    keys += text.at(mark + 1).toLower();
  }
}

TEST_F(GrayMethodsTest, ChoosingAMethodRemakesThePlaneAndTheViewInPlaceAndKeepsThePreviews) {
  OpenBlocks();
  ASSERT_EQ(PictureWidth, kWidth);
  TearOff();
  ASSERT_EQ(Previews().size(), 1u);
  TForm2* first = Previews()[0];
  const WindowState before = State();
  const double* plane = IntensityPlane.data();
  const std::size_t plane_size = IntensityPlane.size();

  // Each method in turn, and back to the first.
  std::vector<int> order;
  for (int i = 1; i < int(GrayMethods().size()); ++i) order.push_back(i);
  order.push_back(0);
  for (const int method : order) {
    SCOPED_TRACE(GrayMethods()[std::size_t(method)].short_name);
    ChooseFromMenu(method);
    EXPECT_EQ(Form1->ChosenGrayMethod(), method);
    EXPECT_EQ(Form1->ShownGrayMethod(), method);
    EXPECT_TRUE(Form1->AlgorithmItems[std::size_t(method)]->Checked());
    EXPECT_FALSE(Form1->AlgorithmItems[std::size_t(method == 0 ? 1 : 0)]->Checked());
    const std::string caption =
        std::string(" Algorithm: ") + GrayMethods()[std::size_t(method)].name + " ";
    EXPECT_EQ(Form1->Label1->Caption(), caption);
    // The same plane and view memory, with the method's levels.
    EXPECT_EQ(IntensityPlane.data(), plane);
    EXPECT_EQ(IntensityPlane.size(), plane_size);
    EXPECT_EQ(PlaneMismatch(method), "");
    EXPECT_EQ(FirstWrongPixel(Shown(Form1->Image2->Widget()), method, QRect(0, 0, kWidth, kHeight)),
              "");
    // Nothing moved; only the label's words changed.
    WindowState now = State();
    EXPECT_EQ(now.image1, before.image1);
    EXPECT_EQ(now.image2, before.image2);
    EXPECT_EQ(now.label, before.label);
    EXPECT_EQ(Form1->Image2->AccessibleName(),
              std::string("Gray picture, ") + GrayMethods()[std::size_t(method)].name);
    // The first preview still shows the gray it was torn off with.
    first->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(first->Caption(), " Algorithm: Gray color ");
    EXPECT_EQ(FirstWrongPixel(ShownWindow(first), 0, ClientView(first)), "");
  }
}

TEST_F(GrayMethodsTest, ATearOffAfterAChangeIsNamedByTheNewMethodAndShowsItsGray) {
  OpenBlocks();
  const int luminance = FindGrayMethod("luminance");
  ChooseFromMenu(luminance);
  TearOff();
  ChooseFromMenu(FindGrayMethod("value"));
  TearOff();
  const std::vector<TForm2*> previews = Previews();
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0]->Caption(), " Algorithm: Luminance (linear light) ");
  EXPECT_EQ(previews[1]->Caption(), " Algorithm: Value (HSV) ");
  // A screen reader names each window by its caption.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(previews[0]->Window())->text(QAccessible::Name),
            QStringLiteral(" Algorithm: Luminance (linear light) "));
  EXPECT_EQ(Form2->Image1->AccessibleName(), "Gray picture, Value (HSV)");
  for (int round = 0; round < 2; ++round) {
    previews[round]->Refresh();
    previews[1 - round]->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(FirstWrongPixel(ShownWindow(previews[0]), luminance, ClientView(previews[0])), "");
    EXPECT_EQ(
        FirstWrongPixel(ShownWindow(previews[1]), FindGrayMethod("value"), ClientView(previews[1])),
        "");
  }
}

TEST_F(GrayMethodsTest, TheNextOpenConvertsWithTheChosenMethod) {
  // Before any picture: the item is checked, the label keeps its words.
  ChooseFromMenu(FindGrayMethod("average"));
  EXPECT_EQ(Form1->Label1->Caption(), "Label1");
  OpenBlocks();
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Average ");
  EXPECT_EQ(PlaneMismatch(FindGrayMethod("average")), "");
  EXPECT_EQ(FirstWrongPixel(Shown(Form1->Image2->Widget()), FindGrayMethod("average"),
                            QRect(0, 0, kWidth, kHeight)),
            "");
  EXPECT_EQ(Form1->Image1->AccessibleName(), "Picture");
  EXPECT_EQ(Form1->Image2->AccessibleName(), "Gray picture, Average");
}

TEST_F(GrayMethodsTest, AfterAFailedOpenAChoiceWaitsForTheNextOpen) {
  OpenBlocks();
  Open(Fixture("not.bmp", {'N', 'O', 'T', ' ', 'B', 'M', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(dialogs_->messages.empty());
  const WindowState before = State();
  ChooseFromMenu(FindGrayMethod("value"));
  EXPECT_EQ(State(), before);  // the gray shown is still the old one, and so named
  EXPECT_EQ(Form1->ChosenGrayMethod(), FindGrayMethod("value"));
  EXPECT_EQ(Form1->ShownGrayMethod(), 0);
  OpenBlocks();
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Value (HSV) ");
  EXPECT_EQ(PlaneMismatch(FindGrayMethod("value")), "");
}

// The entry sequence with the command line's method: the window shows it
// chosen before anything opens, and the file given opens by it.
using EntryMethodThreads = DialogsTest;  // the open by content's threads

TEST_F(EntryMethodThreads, TheEntryStartsWithTheCommandLinesMethod) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("blocks.bmp")).toStdString();
  const bmp::TestPicture picture =
      MakePicture(kWidth, kHeight, [](int x, int y) { return kColours[BlockAt(x, y)].rgb; });
  bmp::WriteFile(path, bmp::Bmp24(picture.width, picture.height, picture.rgb));
  PictureWidth = PictureHeight = 0;
  static int luminance;
  luminance = FindGrayMethod("luminance");
  // What the window holds as the open begins.
  static std::vector<std::string> at_open;
  at_open.clear();
  EXPECT_EQ(
      RunProgram(
          [] {
            CreateProgramForms();
            QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { TerminateAfterOpen(); }); });
            Form1->SetOpenStepObserver([](const char* step) {
              if (!at_open.empty() || !step) return;
              at_open = {
                  std::to_string(Form1->ChosenGrayMethod()),
                  std::to_string(Form1->ShownGrayMethod()),
                  Form1->AlgorithmItems[std::size_t(luminance)]->Checked() ? "checked" : "not",
                  Form1->Image2->AccessibleName(), Form1->Label1->Caption()};
            });
          },
          path, luminance),
      0);
  const std::string at = std::to_string(luminance);
  EXPECT_EQ(at_open, (std::vector<std::string>{
                         at, at, "checked", "Gray picture, Luminance (linear light)", "Label1"}));
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Luminance (linear light) ");
  EXPECT_EQ(PlaneMismatch(luminance), "");
  EXPECT_FALSE(Form1->AlgorithmItems[0]->Checked());
  delete Form2;
  Form2 = nullptr;
  delete Form1;
  Form1 = nullptr;
}

// A change of method shared out over threads gives exactly what one thread
// gives, for every method, over several row batches with a short last one.

// The picture as a BMP V5 whose profile follows the pixels.
std::vector<std::uint8_t> WithProfile(const bmp::TestPicture& picture,
                                      const std::vector<std::uint8_t>& profile) {
  bmp::BmpFields f = bmp::EncodeDirect(picture, 24);
  f.header_size = 124;
  std::vector<std::uint8_t> bytes = bmp::BuildBmp(f);
  const auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  put32(14 + 56, 0x4D424544);  // 'MBED'
  put32(14 + 112, std::uint32_t(bytes.size() - 14));
  put32(14 + 116, std::uint32_t(profile.size()));
  bytes.insert(bytes.end(), profile.begin(), profile.end());
  put32(2, std::uint32_t(bytes.size()));
  return bytes;
}

// Untagged through "Open" > "*.Bmp"; tagged Display P3, per channel and
// through the profile's LUT in bands, by content.
class GrayMethodsSwitchThreads : public GrayMethodsTest, public testing::WithParamInterface<int> {};

TEST_P(GrayMethodsSwitchThreads, GiveExactlyTheOneThreadPlaneAndView) {
  constexpr int kBusyWidth = 1025, kBusyHeight = 1200;
  const bmp::TestPicture busy = MakePicture(kBusyWidth, kBusyHeight, [](int x, int y) {
    std::uint32_t i = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
    i ^= i >> 13;
    return (i * 0x9E3779B1u) >> 8;
  });
  if (GetParam() == 0) {
    Open(Picture("busy.bmp", busy));
  } else {
    icc::IccFields f = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3");
    f.lut = GetParam() == 2;
    dialogs_->answers.push_back(Fixture("busy.bmp", WithProfile(busy, icc::BuildIcc(f))));
    Application->Guard([] { Form1->OpenPicture1->Click(); });
    ASSERT_TRUE(AwaitOpen());
    ASSERT_FALSE(Form1->PictureColours().Srgb());
    EXPECT_EQ(Form1->PictureColours().PerChannel(), GetParam() == 1);
  }
  ASSERT_EQ(PictureWidth, kBusyWidth);
  constexpr std::size_t pixels = std::size_t(kBusyWidth) * kBusyHeight;
  const auto taken = [] {
    const TBitmap* view = Form1->Image2->Picture()->Graphic();
    std::vector<std::uint8_t> bytes;
    const std::size_t row_bytes = std::size_t(view->Width()) * BytesPerPixel(view->PixelFormat());
    for (int y = 0; y < view->Height(); ++y)
      bytes.insert(bytes.end(), view->ScanLine(y), view->ScanLine(y) + row_bytes);
    return std::make_pair(
        std::vector<double>(IntensityPlane.data(), IntensityPlane.data() + pixels), bytes);
  };
  for (int method = 0; method < int(GrayMethods().size()); ++method) {
    SCOPED_TRACE(GrayMethods()[std::size_t(method)].short_name);
    Form1->SetConvertThreads(1);
    Form1->ChooseGrayMethod(method);
    const auto one = taken();
    Form1->ChooseGrayMethod((method + 1) % int(GrayMethods().size()));
    Form1->SetConvertThreads(3);
    Form1->ChooseGrayMethod(method);
    Form1->SetConvertThreads(0);
    const auto many = taken();
    EXPECT_TRUE(many.first == one.first) << "the planes differ";
    EXPECT_TRUE(many.second == one.second) << "the views differ";
  }
}

INSTANTIATE_TEST_SUITE_P(GrayMethods, GrayMethodsSwitchThreads, testing::Values(0, 1, 2),
                         [](const auto& info) {
                           return std::string(info.param == 0   ? "Untagged"
                                              : info.param == 1 ? "DisplayP3"
                                                                : "DisplayP3Lut");
                         });

TEST(GrayMethodsSaveName, IsThePicturesNameAndTheMethodsShortName) {
  EXPECT_EQ(GraySaveName("/pictures/holiday.bmp", FindGrayMethod("luminance")),
            "/pictures/holiday-luminance.png");
  EXPECT_EQ(GraySaveName("/pictures/holiday.bmp", FindGrayMethod("cie-lightness")),
            "/pictures/holiday-cie-lightness.png");
  EXPECT_EQ(GraySaveName("/pictures/holiday.bmp"), "/pictures/holiday-gray.png");
}

TEST(GrayMethodsCommandLine, ChoosesTheStartingMethodByItsShortName) {
  const std::string cwd = QDir::currentPath().toStdString();
  CommandLine line = ParseCommandLine({"graypeel", "--algorithm", "luminance", "a.bmp"});
  EXPECT_EQ(line.action, CommandLine::Action::Run);
  EXPECT_EQ(line.gray_method, FindGrayMethod("luminance"));
  EXPECT_EQ(line.file, cwd + "/a.bmp");
  EXPECT_EQ(ParseCommandLine({"graypeel", "--algorithm=cie-lightness"}).gray_method, 6);
  EXPECT_EQ(ParseCommandLine({"graypeel"}).gray_method, 0);

  line = ParseCommandLine({"graypeel", "--algorithm", "nonsense"});
  EXPECT_EQ(line.action, CommandLine::Action::Fail);
  EXPECT_NE(line.text.find("unknown gray method 'nonsense'"), std::string::npos) << line.text;
  EXPECT_NE(line.text.find("luma, luminance"), std::string::npos) << line.text;
  EXPECT_EQ(ParseCommandLine({"graypeel", "--algorithm"}).action, CommandLine::Action::Fail);

  // --help lists every method with what it is for.
  line = ParseCommandLine({"graypeel", "--help"});
  for (const GrayMethod& m : GrayMethods()) {
    EXPECT_NE(line.text.find("  " + std::string(m.short_name) + " "), std::string::npos)
        << m.short_name;
    EXPECT_NE(line.text.find(m.purpose), std::string::npos) << m.short_name;
  }
}

}  // namespace
