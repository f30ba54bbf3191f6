// The roads a picture comes in by its content: "Picture" > "Open picture…"
// (Ctrl+O), which the command line, drops and "Open with" take, beside the
// described "Open" > "*.Bmp", which stays BMP only; and the picture's
// information (Ctrl+I).

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/gray_methods.h"
#include "app/picture_information.h"
#include "graphics/exceptions.h"
#include "graphics/icc_writer.h"
#include "graphics/picture_formats.h"
#include "program_fixture.h"
#include "support/bmp_rare.h"
#include "support/picture_files.h"
#include "ui/dialogs/dialogs.h"

namespace {

// A palette block is 5 pixels wide and 4 high, and the XOR varies the pixels inside it. At x = 7,
// y = 9 the index is (1 + 3 * 2) % 8 = 7, so 0xC8643C ^ 0x22201E = 0xEA4422. Within 37 x 23 the
// largest sum in a channel is 130, so nothing carries from one byte into the next and the result
// stays within 24 bits, as ColoursOf returns it.
std::uint32_t Colours(int x, int y) {
  static const std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                           0x000000, 0x1E140A, 0x0A141E, 0xC8643C};
  return kColours[(x / 5 + 3 * (y / 4)) % 8] ^ std::uint32_t(x * 0x010203 + y * 0x030201);
}

// The expected grays in the order of `picture.rgb`, row after row, which is also the order
// LevelsOf reads a view in; the two vectors can be compared whole.
std::vector<int> Levels(const bmp::TestPicture& picture) {
  std::vector<int> levels;
  for (std::uint32_t rgb : picture.rgb) levels.push_back(Level(rgb));
  return levels;
}

// qGray weighs the channels (11 r + 16 g + 5 b) / 32, so a pixel whose three channels are equal
// comes back as exactly that value: 200 gives 6400 / 32 = 200. On a gray view this reads the level
// itself.
std::vector<int> LevelsOf(const QImage& image) {
  std::vector<int> levels;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) levels.push_back(qGray(image.pixel(x, y)));
  return levels;
}

// QImage::pixel returns the alpha in the top byte; the mask drops it, so that the values compare
// with the 0xRRGGBB ones of a test picture.
std::vector<std::uint32_t> ColoursOf(const QImage& image) {
  std::vector<std::uint32_t> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.push_back(image.pixel(x, y) & 0xFFFFFF);
  return colours;
}

// Reads a file of the source tree unchanged, by a path relative to its root. A file that cannot be
// opened gives an empty string and no error, so callers must check for emptiness before they
// search the text.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(GRAYPEEL_SOURCE_DIR) + "/" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The steps of the open commands, as their observer hears them.
std::vector<std::string>& HeardSteps() {
  // One list for the whole test process, since the observer is a plain function with no object to
  // write to. It keeps growing until a test clears it, so clear it before each open whose steps
  // are compared.
  static std::vector<std::string> steps;
  return steps;
}
// A null step marks the end of an open. It is turned into a word here because a std::string must
// not be built from a null pointer, and because the end can then be compared like any other step.
void HearStep(const char* step) { HeardSteps().push_back(step ? step : "(end)"); }

// Drives the window through its menu commands with scripted dialogs: answers are queued in
// `dialogs_` beforehand, and the filters asked for and the messages shown are read back from it
// afterwards.
class PictureRoadsTest : public ProgramTest {
 protected:
  // Chooses "Picture" > "Open picture…" and answers the dialog.
  void OpenByContent(std::optional<std::string> answer) {
    // The answer has to be queued before the click, as the dialog asks for it during the click. An
    // empty optional stands for a dialog the user cancelled.
    dialogs_->answers.push_back(std::move(answer));
    Application->Guard([] { Form1->OpenPicture1->Click(); });
    // The click returns while the load may still run on its threads; waiting here lets callers
    // look at the window straight away. A failed wait is reported but does not stop the test.
    EXPECT_TRUE(AwaitOpen());
  }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return Fixture(name, bytes);
  }

  static QMenuBar* Bar() { return Form1->Window()->findChild<QMenuBar*>(); }
  static QMenu* PictureMenu() {
    // The text is compared with its mnemonic ampersand, as Qt keeps it in the action. A renamed
    // menu gives null, which the caller has to check.
    for (QAction* top : Bar()->actions())
      if (top->text() == "&Picture") return top->menu();
    return nullptr;
  }

  // Whether `format` is in this build's table (its decoder merged).
  static bool Reads(PictureFormatId id) {
    for (const PictureFormat& format : PictureFormats())
      if (format.id == id) return true;
    return false;
  }

  // The information window's text control.
  static QPlainTextEdit* InformationText() {
    // Null as long as no information window has been made, so tests call ShowInformation first and
    // assert the result before they use it.
    TForm* window = Form1->InformationWindow();
    return window ? window->Window()->findChild<QPlainTextEdit*>() : nullptr;
  }
  static void ShowInformation() {
    Application->Guard([] { Form1->PictureInformation1->Click(); });
    // Lets the events that the click queued be handled before a test reads the window.
    QApplication::processEvents();
  }

  // At 24 bits a row of 37 pixels takes 111 bytes, which a BMP pads to 112, so a reader that
  // ignored the padding would shift the rows and fail the colour comparisons.
  bmp::TestPicture picture_ = MakePicture(37, 23, Colours);
};

// The opens by content start the load's threads.
using PictureRoadsThreads = PictureRoadsTest;

// Checks the menus as built, then collects the shortcuts of the window and its menus to prove that
// none of the four keys belongs to two different actions, which Qt would treat as ambiguous and
// not trigger.
TEST_F(PictureRoadsTest, ThePictureMenuFollowsOpenWithItsCommandsAndTheirKeys) {
  QStringList top;
  for (const QAction* action : Bar()->actions()) top << action->text();
  EXPECT_EQ(top, (QStringList{"Open", "&Picture", "&View", "&Algorithm"}));

  QMenu* menu = PictureMenu();
  ASSERT_NE(menu, nullptr);
  struct Entry {
    QString text, keys;
  };
  const Entry expected[] = {{"&Open picture…", "Ctrl+O"},
                            {"Picture &information…", "Ctrl+I"},
                            {"&Save gray picture…", "Ctrl+S"},
                            {"&Copy gray picture", "Ctrl+C"}};
  const QList<QAction*> entries = menu->actions();
  // Fatal on a mismatch, because the loop below and the uses of entries[2] and entries[3] index by
  // position.
  ASSERT_EQ(entries.size(), qsizetype(std::size(expected)));
  for (qsizetype i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].text.toStdString());
    EXPECT_EQ(entries[i]->text(), expected[i].text);
    EXPECT_EQ(entries[i]->shortcut().toString(), expected[i].keys);
  }
  // Save and copy are the window's own commands, not second ones: each key
  // is bound once in the window, its menus included, so none is ambiguous.
  const QList<QAction*> window = Form1->Window()->actions();
  // Compares pointers: the menu must hold the very QAction the window has, not another with the
  // same text and key.
  EXPECT_TRUE(window.contains(entries[2]));
  EXPECT_TRUE(window.contains(entries[3]));
  QList<QAction*> all = window;
  for (QAction* menu_action : Bar()->actions())
    if (menu_action->menu()) all += menu_action->menu()->actions();
  // Save and copy are in `all` twice, once from the window and once from the menu. Counting each
  // QAction object once leaves their keys at 1; a count of 2 then means two separate actions with
  // the same key.
  QSet<QAction*> seen;
  std::map<QString, int> bound;
  // The comma expression discards what insert returns and yields true, so an action seen for the
  // first time is recorded and its shortcuts are counted, while a repeated one is passed over.
  for (QAction* action : all)
    if (!seen.contains(action) && (seen.insert(action), true))
      for (const QKeySequence& keys : action->shortcuts()) ++bound[keys.toString()];
  // Looking up a key that nobody bound adds it with 0, so a missing shortcut fails here just as a
  // doubled one does.
  for (const char* keys : {"Ctrl+O", "Ctrl+I", "Ctrl+S", "Ctrl+C"})
    EXPECT_EQ(bound[keys], 1) << keys;

  // The described menu is as it was.
  ASSERT_EQ(Form1->Open1->Count(), 1);
  EXPECT_EQ(Form1->Bmp1->Caption(), "*.Bmp");
  EXPECT_EQ(Form1->Bmp1->ShortCut(), "");
}

TEST_F(PictureRoadsTest, TheDialogOffersEveryPictureThenEachFormatThenAllFiles) {
  // Cancelling is enough: the filter is recorded when the dialog is asked for, before any file
  // matters.
  OpenByContent(std::nullopt);
  ASSERT_EQ(dialogs_->requests.size(), 1u);
  const std::string& filter = dialogs_->requests[0].filter;
  EXPECT_EQ(filter, AllPicturesFilter());
  // "Description|patterns" pairs.
  std::vector<std::string> parts;
  // Descriptions and patterns alternate between the bars, so "Bitmaps (*.bmp)|*.bmp" splits into
  // two parts, the description at an even index and its patterns at the odd one after it.
  std::stringstream in(filter);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  const auto formats = PictureFormats();
  // Each format gives two parts, and so do the entries for all pictures and for all files: with
  // three formats, 2 * (3 + 2) = 10. Fatal, since the checks below index into `parts`.
  ASSERT_EQ(parts.size(), 2 * (formats.size() + 2));
  std::string every;
  for (const PictureFormat& format : formats)
    every += (every.empty() ? "" : " ") + std::string(format.patterns);
  EXPECT_EQ(parts[0], "All pictures (" + every + ")");
  EXPECT_EQ(parts[1], every);
  // The first two parts belong to the entry for all pictures, so format i sits at 2 + 2i and 3 +
  // 2i: format 0 at 2 and 3, format 1 at 4 and 5.
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const std::string patterns(formats[i].patterns);
    EXPECT_EQ(parts[2 + 2 * i], std::string(formats[i].name) + " (" + patterns + ")");
    EXPECT_EQ(parts[3 + 2 * i], patterns);
  }
  EXPECT_EQ(parts[parts.size() - 2], "All files (*)");
  EXPECT_EQ(parts.back(), "*");
  EXPECT_NE(every.find("*.bmp"), std::string::npos);

  // A cancelled dialog lays out and labels as the described command does.
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Gray color ");
  // The fixture starts without a picture, and a cancelled dialog must not give it a width.
  EXPECT_EQ(PictureWidth, 0);
}

TEST_F(PictureRoadsThreads, BothOpenCommandsTakeTheDescribedStepsTheContentsOneAroundItsLoad) {
  const std::string path = Picture("steps.bmp", picture_);
  Form1->SetOpenStepObserver(HearStep);
  // The vectors are compared whole, so a step that is added, dropped, repeated or moved fails the
  // test; a change to the order of an open has to be made here too.
  const std::vector<std::string> described = {"refresh, filter, dialog",
                                              "release plane and source",
                                              "LoadFromFile",
                                              "PixelFormat = pf24bit",
                                              "empty, refresh, enlarge views",
                                              "copy into Image1, size views",
                                              "allocate plane",
                                              "ConvertToGray",
                                              "layout, caption, Form1->Refresh",
                                              "(end)"};
  HeardSteps().clear();
  Open(path);
  EXPECT_EQ(HeardSteps(), described);
  // Taken after the open by the BMP command, as the measure for the open by content of the same
  // file further down.
  const WindowState by_bmp = State();

  // By content the decode runs first, off the GUI thread, while the old
  // picture stays; the plane and the view are made beside it and adopted.
  const std::vector<std::string> by_content = {"refresh, filter, dialog",
                                               "DecodePicture",
                                               "release plane and source",
                                               "PixelFormat = pf24bit",
                                               "empty, refresh, enlarge views",
                                               "copy into Image1, size views",
                                               "adopt plane and gray view",
                                               "layout, caption, Form1->Refresh",
                                               "(end)"};
  // Without this the list would still begin with the ten entries of the first open.
  HeardSteps().clear();
  OpenByContent(path);
  // Complete only because OpenByContent waits for the load: the steps after "DecodePicture" are
  // heard once the decoded picture has come back.
  EXPECT_EQ(HeardSteps(), by_content);
  EXPECT_TRUE(State() == by_bmp) << "the same picture, laid out and labelled the same";
  EXPECT_TRUE(dialogs_->messages.empty());
  Form1->SetOpenStepObserver(nullptr);
}

TEST_F(PictureRoadsThreads, ABmpOpensByContentWhateverItsName) {
  const std::string path = Picture("a picture.png", picture_);  // the name lies
  OpenByContent(path);
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  EXPECT_EQ(PictureWidth, 37);
  EXPECT_EQ(PictureHeight, 23);
  EXPECT_EQ(SourceBitmap->PixelFormat(), pf24bit);
  // Exact equality holds because the 24-bit file stores the picture's colours without loss.
  EXPECT_EQ(ColoursOf(Shown(Form1->Image1->Widget())), picture_.rgb);
  EXPECT_EQ(LevelsOf(Shown(Form1->Image2->Widget())), Levels(picture_));
  // The middle term is the picture's width, so the result view moves with the picture shown: 103
  // here.
  EXPECT_EQ(Form1->Image2->Left(), 56 + 37 + 10);
  EXPECT_EQ(Form1->ResultSourceFile(), path);
}

// The format's own library decodes a lossless PNG exactly; the JPEG, at
// quality 100, within a few levels. Skipped while the format has no row in
// this build's table.
TEST_F(PictureRoadsThreads, APngAndAJpegOpenByContentOnceTheirDecodersAreThere) {
  struct Case {
    PictureFormatId format;
    const char* name;
    std::vector<std::uint8_t> bytes;
    // The largest difference allowed in one channel between the source view and the test picture;
    // 0 demands equality.
    int tolerance;
  };
  const Case cases[] = {
      {PictureFormatId::kPng, "photo.png", bmp::PngStream(picture_), 0},
      {PictureFormatId::kJpeg, "photo.jpg", bmp::JpegStream(picture_, 100), 8},
  };
  // Names are gathered and the loop goes on, so that a missing decoder for one format does not
  // keep the other from being checked.
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Reads(c.format)) {
      skipped += std::string(" ") + c.name;
      continue;
    }
    dialogs_->messages.clear();
    OpenByContent(Write(c.name, c.bytes));
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    EXPECT_EQ(PictureWidth, 37);
    EXPECT_EQ(PictureHeight, 23);
    const std::vector<std::uint32_t> shown = ColoursOf(Shown(Form1->Image1->Widget()));
    ASSERT_EQ(shown.size(), picture_.rgb.size());
    // The largest difference of any one channel over the whole picture. An average would let a few
    // badly wrong pixels pass.
    int worst = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((shown[i] >> shift) & 0xFF) -
                                         int((picture_.rgb[i] >> shift) & 0xFF)));
    EXPECT_LE(worst, c.tolerance);
    // The gray is the program's own of what the source view shows.
    std::vector<int> levels;
    // Worked out from the colours shown, not from `picture_`: the JPEG's loss is already in them,
    // so the gray can be held to equality even where the colours have a tolerance.
    for (std::uint32_t rgb : shown) levels.push_back(Level(rgb));
    EXPECT_EQ(LevelsOf(Shown(Form1->Image2->Widget())), levels);
  }
  // Skips only after the loop, because GTEST_SKIP returns from the test at once and would drop the
  // remaining formats.
  if (!skipped.empty()) GTEST_SKIP() << "no decoder in this build's formats table for" << skipped;
}

// The refusal goes by the file's content: the PNG bytes named photo.bmp get the same message as
// those named photo.png.
TEST_F(PictureRoadsTest, TheBmpCommandStillRefusesAPngAsNoValidBitmap) {
  for (const auto& [name, bytes] :
       {std::pair{"photo.png", bmp::PngStream(picture_)},
        std::pair{"photo.bmp", bmp::PngStream(picture_)},  // named as a BMP
        std::pair{"photo.jpg", bmp::JpegStream(picture_, 90)}}) {
    SCOPED_TRACE(name);
    dialogs_->messages.clear();
    // Cleared for each file so that the count of 1 below speaks of this command alone.
    dialogs_->requests.clear();
    Open(Write(name, bytes));
    ASSERT_EQ(dialogs_->requests.size(), 1u);
    EXPECT_EQ(dialogs_->requests[0].filter, "Bitmaps (*.bmp)|*.bmp");
    EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"Bitmap image is not valid."});
  }
}

TEST_F(PictureRoadsThreads, AFileNoFormatReadsGivesItsReasonAndLeavesTheWindowAsItWas) {
  // A picture is opened first so that `before` holds something a failed open could spoil; an empty
  // window would hide a picture released too early.
  Open(Picture("first.bmp", picture_));
  const WindowState before = State();
  const std::string text = Write("notes.bmp", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
  const std::string empty = Write("empty.png", {});
  const std::string missing = dir_.filePath(QStringLiteral("missing.png")).toStdString();
  const std::string not_a_picture = ": The file is not a picture in any format the program reads.";
  struct Case {
    std::string path, message;
  };
  // The empty file opens but has no content to recognise, so it gets the same reason as the text;
  // the missing one fails earlier, with a reason of its own. Each message is expected with its
  // closing full stop.
  for (const Case& c : {Case{text, text + not_a_picture}, Case{empty, empty + not_a_picture},
                        Case{missing, "Cannot open file " + missing + "."}}) {
    SCOPED_TRACE(c.path);
    // Both ways in must give the same single message and leave the same state, so each file goes
    // through the dialog and then through OpenPicture.
    for (const bool from_outside : {false, true}) {
      dialogs_->messages.clear();
      if (from_outside) {
        Application->Guard([&] { OpenPicture(c.path); });  // the command line's, a drop's
        EXPECT_TRUE(AwaitOpen());
      } else {
        OpenByContent(c.path);
      }
      EXPECT_EQ(dialogs_->messages, std::vector<std::string>{c.message});
      EXPECT_TRUE(State() == before);
    }
  }
  // The information still tells of the picture shown.
  ShowInformation();
  ASSERT_NE(InformationText(), nullptr);
  EXPECT_NE(InformationText()->toPlainText().toStdString().find("File: first.bmp\n"),
            std::string::npos);
}

TEST_F(PictureRoadsThreads, TheInformationWindowTellsWhatTheOpenRead) {
  // Shown before any open, to see the text for no picture and to have the window up when the first
  // one arrives.
  ShowInformation();
  ASSERT_NE(InformationText(), nullptr);
  TForm* window = Form1->InformationWindow();
  EXPECT_TRUE(window->Visible());
  EXPECT_EQ(window->Caption(), "Picture information");
  EXPECT_EQ(window->Owner(), Form1);
  EXPECT_EQ(InformationText()->toPlainText(), "No picture has been opened yet.\n");
  EXPECT_TRUE(InformationText()->isReadOnly());

  // An open while the window is up: it follows.
  const std::string path = Picture("info.bmp", picture_);
  const std::string folder = dir_.path().toStdString();
  const auto bytes = std::uint64_t(QFileInfo(QString::fromStdString(path)).size());
  // Ends inside the parenthesis on purpose: the expected texts below add " bytes)" after it.
  // Taking the size from the file on disk keeps the test free of a fixed byte count.
  const std::string size = HumanBytes(bytes) + " (" + std::to_string(bytes);
  OpenByContent(path);
  const std::string by_content = "File: info.bmp\nFolder: " + folder +
                                 "\nFormat: BMP, 24-bit\n"
                                 "Size: 37 x 23 stored, 37 x 23 shown (as stored)\n"
                                 "Bits a sample: 8\n"
                                 "File size: " +
                                 size +
                                 " bytes)\n"
                                 "Colours: none\n";
  // ShowInformation is not called again here, so this passes only if the open itself refreshed the
  // text.
  EXPECT_EQ(InformationText()->toPlainText().toStdString(), by_content);

  // Copy puts all of it on the clipboard; Ctrl+C in the text its selection,
  // or all of it.
  QGuiApplication::clipboard()->clear();
  window->Window()->findChild<QPushButton*>()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), by_content);
  QTextCursor cursor = InformationText()->textCursor();
  // "File: " takes positions 0 to 5, and "info.bmp" is eight characters long, so the selection
  // from 6 to 14 is exactly the file's name.
  cursor.setPosition(6);
  cursor.setPosition(14, QTextCursor::KeepAnchor);
  InformationText()->setTextCursor(cursor);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  // The key goes straight to the text control, and sendEvent returns once it is handled, so the
  // clipboard can be read on the next line.
  QApplication::sendEvent(InformationText(), &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "info.bmp");
  cursor.clearSelection();
  // textCursor() hands out a copy, so clearing the selection in `cursor` changes nothing in the
  // control until the cursor is set again.
  InformationText()->setTextCursor(cursor);
  QApplication::sendEvent(InformationText(), &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), by_content);

  // The described command reads the pixels alone, and the header's colour
  // fields apart: what it knows.
  window->Hide();
  Open(path);
  ShowInformation();
  // Compared with the text by content, the format has no bit depth and the line for the bits a
  // sample is absent, as the BMP command does not learn them; the rest is the same.
  EXPECT_EQ(InformationText()->toPlainText().toStdString(),
            "File: info.bmp\nFolder: " + folder +
                "\nFormat: BMP\n"
                "Size: 37 x 23 stored, 37 x 23 shown (as stored)\n"
                "File size: " +
                size +
                " bytes)\n"
                "Colours: none\n");
  EXPECT_EQ(Form1->InformationWindow(), window) << "one window, shown again";
}

TEST(PictureInformationTest, SaysTheSizeStoredAndShownWithTheTurn) {
  struct Case {
    Orientation orientation;
    const char* size;
  };
  // The four orientations with a quarter turn swap width and height in the shown size; the other
  // four keep them, whether mirrored or not.
  const Case cases[] = {
      {Orientation::kAsStored, "4000 x 3000 stored, 4000 x 3000 shown (as stored)"},
      {Orientation::kMirrored, "4000 x 3000 stored, 4000 x 3000 shown (mirrored)"},
      {Orientation::kHalfTurn, "4000 x 3000 stored, 4000 x 3000 shown (turned half round)"},
      {Orientation::kFlipped, "4000 x 3000 stored, 4000 x 3000 shown (flipped top to bottom)"},
      {Orientation::kTransposed,
       "4000 x 3000 stored, 3000 x 4000 shown (mirrored and turned a quarter anticlockwise)"},
      {Orientation::kQuarterClockwise,
       "4000 x 3000 stored, 3000 x 4000 shown (turned a quarter clockwise)"},
      {Orientation::kTransverse,
       "4000 x 3000 stored, 3000 x 4000 shown (mirrored and turned a quarter clockwise)"},
      {Orientation::kQuarterAnticlockwise,
       "4000 x 3000 stored, 3000 x 4000 shown (turned a quarter anticlockwise)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.orientation));
    // The path gives the File and Folder lines without the file having to exist. The size is
    // rounded in decimal units: 3456789 bytes read as 3.5 MB, where units of 1024 would give 3.3.
    OpenedPicture opened{"/photos/2026/IMG_0001.JPG", 3'456'789, {}, true, {}};
    // Set against `kind` deliberately: the expected Format line shows the text of `kind`, so a
    // kind that is given takes precedence over the format's own name.
    opened.facts.format = PictureFormatId::kBmp;
    opened.facts.kind = "JPEG, progressive, 4:2:0";
    opened.facts.stored_width = 4000;
    opened.facts.stored_height = 3000;
    // More than 8 bits adds "(shown at 8)"; a sample of 8 bits is printed as the bare number, as
    // the information window's test shows.
    opened.facts.bits_per_sample = 16;
    opened.facts.orientation = c.orientation;
    opened.facts.cut_short = true;
    EXPECT_EQ(PictureInformation(opened),
              std::string("File: IMG_0001.JPG\nFolder: /photos/2026\n"
                          "Format: JPEG, progressive, 4:2:0\nSize: ") +
                  c.size +
                  "\nBits a sample: 16 (shown at 8)\n"
                  "File size: 3.5 MB (3456789 bytes)\nColours: none\n"
                  "Cut short: the file ends before the last row; the rest is black\n");
  }
}

TEST(PictureInformationTest, SaysWhatTheFileSaysOfItsColours) {
  struct Case {
    const char* what;
    ColourInfo colour;
    const char* text;
  };
  // Lets a table row fill in just the fields it is about; the rest of the ColourInfo keeps its
  // defaults, which stand for a file that says nothing.
  const auto with = [](auto set) {
    ColourInfo colour;
    set(colour);
    return colour;
  };
  BmpColourSpace calibrated;
  // The endpoints are fixed point with 30 fraction bits: 1 << 30 is 1, 1 << 29 is 0.5 and 1 << 28
  // is 0.25, in the order x, y, z for red, green and blue.
  calibrated.endpoints = {1 << 29, 1 << 28, 0, 0, 1 << 30, 0, 0, 0, 1 << 30};
  // The gammas have 16 fraction bits: 2 << 16 is 2, and 0x24CCC is 150732 / 65536 = 2.29999, which
  // must print as 2.3.
  calibrated.gamma = {2 << 16, 0x24CCC, 1 << 16};
  BmpColourSpace srgb_v5;
  srgb_v5.cs_type = 0x73524742;
  // BMP and PNG number the rendering intents differently: 4 here and 0 in the PNG's sRGB row both
  // have to read "perceptual".
  srgb_v5.intent = 4;
  const Case cases[] = {
      {"untagged", {}, "none"},
      {"ICC", with([](ColourInfo& c) { c.icc.assign(3144, 0); }), "ICC profile (3144 bytes)"},
      {"sRGB", with([](ColourInfo& c) { c.srgb_intent = 0; }), "sRGB (perceptual)"},
      {"sRGB intent 1", with([](ColourInfo& c) { c.srgb_intent = 1; }),
       "sRGB (relative colorimetric)"},
      {"gAMA and cHRM", with([](ColourInfo& c) {
         // PNG stores these values times 100000, so 45455 reads 0.45455 and 31270 reads 0.3127,
         // the trailing zero dropped.
         c.gamma = 45455;
         c.chromaticities = Chromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
       }),
       "gAMA 0.45455; cHRM white 0.3127 0.329, red 0.64 0.33, green 0.3 0.6, blue 0.15 0.06"},
      {"BMP sRGB", with([&](ColourInfo& c) { c.bmp = srgb_v5; }),
       "BMP colour space sRGB (perceptual)"},
      {"BMP calibrated", with([&](ColourInfo& c) { c.bmp = calibrated; }),
       "BMP calibrated RGB: red 0.5 0.25 0, green 0 1 0, blue 0 0 1, gamma 2 2.3 1"},
      {"nclx", with([](ColourInfo& c) {
         c.nclx = Nclx{1, 13, 6, true};
       }),
       "colour description: primaries 1 (BT.709), transfer 13 (sRGB), matrix 6 (BT.601), full "
       "range"},
      {"ICC and nclx", with([](ColourInfo& c) {
         c.icc.assign(10, 0);
         // The defaults are 2 for each code, which means unspecified, and limited range. With a
         // profile present as well, both are told, the profile first.
         c.nclx = Nclx{};
       }),
       "ICC profile (10 bytes); colour description: primaries 2 (unspecified), transfer 2 "
       "(unspecified), matrix 2 (unspecified), limited range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ColourText tells what the file carries without judging it: the rows with profiles of nothing
    // but zero bytes still expect their size. Whether a profile can be used is ColourLine's part.
    EXPECT_EQ(ColourText(c.colour), c.text);
  }
}

// The desktop entry and the AppStream metadata claim the types of every
// format the program reads, so that "Open with" offers it for them.
TEST(PictureRoadsFiles, TheDesktopEntryAndTheMetadataClaimEveryFormatsTypes) {
  const std::string entry = ReadSource("data/io.github.graypeel.graypeel.desktop");
  const std::string metainfo = ReadSource("data/io.github.graypeel.graypeel.metainfo.xml.in");
  // ReadSource gives an empty string for a file it cannot open, so a moved file is caught here and
  // not as a missing type below.
  ASSERT_FALSE(entry.empty());
  ASSERT_FALSE(metainfo.empty());
  // The newline in front ties the key to the start of a line, so a longer key that ends in the
  // same word does not match.
  const std::size_t at = entry.find("\nMimeType=");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 10 characters long, newline included, so the value starts at `at` + 10.
  // The search for its end starts at `at` + 1, past the newline already found.
  const std::string claimed =
      entry.substr(at + 10, entry.find('\n', at + 1) - (at + 10));  // "a;b;...;"
  std::set<std::string> claimed_types;
  std::stringstream in(claimed);
  // A set of whole types, so that a type which is only part of a longer one does not count as
  // claimed. The last semicolon leaves no empty type behind.
  for (std::string type; std::getline(in, type, ';');) claimed_types.insert(type);
  for (const PictureFormat& format : PictureFormats()) {
    SCOPED_TRACE(std::string(format.name));
    ASSERT_FALSE(format.mime_types.empty()) << "a format with no MIME type";
    // A closing semicolon on each format's list lets lists be put one after another, in the form
    // the desktop entry uses.
    EXPECT_EQ(format.mime_types.back(), ';');
    std::stringstream types{std::string(format.mime_types)};
    for (std::string type; std::getline(types, type, ';');) {
      EXPECT_TRUE(claimed_types.count(type)) << type << " not in the entry's " << claimed;
      EXPECT_NE(metainfo.find("<mediatype>" + type + "</mediatype>"), std::string::npos) << type;
    }
  }
  // BMP's first, as the described program's own.
  EXPECT_EQ(claimed.rfind(std::string(PictureFormatOf(PictureFormatId::kBmp).mime_types), 0), 0u);
}

// ---------------------------------------------------------------------------
// The picture's colour space: luminance and L* in it, the rest on the stored
// values, and the Colours line naming it.

class PictureSpaceTest : public PictureRoadsTest {
 protected:
  static std::uint32_t Rgb(std::size_t i) { return picture_.rgb[i]; }
  // Red first, the order the reference functions of `icc` and the PNG writer take; the kernels in
  // SrgbLevels want blue first.
  static std::array<int, 3> Channels(std::uint32_t rgb) {
    return {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  }
  // The picture as a PNG, with `icc` embedded when given.
  std::string Png(const std::string& name, std::vector<std::uint8_t> icc) {
    // An empty `icc` makes the untagged picture, for which the Colours line must say "none".
    pictures::PngSpec made;
    made.width = picture_.width;
    made.height = picture_.height;
    for (std::uint32_t rgb : picture_.rgb)
      for (int c : Channels(rgb)) made.samples.push_back(std::uint16_t(c));
    made.icc = std::move(icc);
    return Write(name, pictures::WritePng(made));
  }
  // The plane's levels and the view's grays, which must agree.
  static std::vector<int> PlaneLevels() {
    // Levels are doubles in the plane and are cut to whole numbers here, as the view shows them:
    // 99.9 counts as 99. Call this only with this class's picture open, since the loop takes its
    // length from that picture.
    std::vector<int> levels;
    for (std::size_t i = 0; i < picture_.rgb.size(); ++i) levels.push_back(int(IntensityPlane[i]));
    // Inside the helper, so each test that reads the plane also proves that the result view was
    // made from it.
    EXPECT_EQ(LevelsOf(Shown(Form1->Image2->Widget())), levels);
    return levels;
  }
  // `method`'s levels of the picture in sRGB: its own kernel, pixel by pixel.
  static std::vector<int> SrgbLevels(int method) {
    std::vector<int> levels;
    for (std::uint32_t rgb : picture_.rgb) {
      const std::uint8_t bgr[3] = {std::uint8_t(rgb), std::uint8_t(rgb >> 8),
                                   std::uint8_t(rgb >> 16)};
      // Outside the range of levels, so a kernel that wrote nothing would show up as -1.
      double level = -1;
      GrayMethods()[std::size_t(method)].to_plane(bgr, &level, 1);
      levels.push_back(int(level));
    }
    return levels;
  }
  static std::string ColoursLine() {
    // Shows the information window as a side effect, and so always reads the text of the latest
    // open.
    ShowInformation();
    const std::string text = InformationText()->toPlainText().toStdString();
    const std::size_t at = text.find("Colours: ");
    // Cuts from "Colours: " up to the line's end. Without such a line the whole text is returned,
    // so that the failed comparison prints what the window did say.
    return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
  }

  // Hides the base fixture's picture of the same name, and is static so that the static helpers
  // can read it. At x = 2, y = 3 the channels are 107, 185 and 327 % 256 = 71. The wide spread of
  // colours makes levels in two colour spaces differ on many pixels.
  static inline const bmp::TestPicture picture_ = MakePicture(61, 17, [](int x, int y) {
    return std::uint32_t((x * 37 + y * 11) % 256) << 16 |
           std::uint32_t((x * 13 + y * 53) % 256) << 8 | std::uint32_t((x * 7 + y * 91 + 40) % 256);
  });
};

using PictureSpaceThreads = PictureSpaceTest;

TEST_F(PictureSpaceThreads, ATaggedPngsLuminanceAndLightnessAreInItsSpaceAnUntaggedOnesAsEver) {
  const int own = 0, luminance = FindGrayMethod("luminance"), cie = FindGrayMethod("cie-lightness");
  // The curve is that of sRGB, so the primaries alone set this space apart; a program that read
  // only the curve would land on the sRGB levels.
  const std::vector<std::uint8_t> p3 =
      icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
  const std::string tagged = Png("p3.png", p3), untagged = Png("plain.png", {});
  const std::array<icc::Trc, 3> trc{icc::SrgbTrc(), icc::SrgbTrc(), icc::SrgbTrc()};

  // As --algorithm luminance starts: chosen before the open.
  Form1->StartWithGrayMethod(luminance);
  OpenByContent(tagged);
  ASSERT_TRUE(dialogs_->messages.empty());
  ASSERT_EQ(PictureWidth, picture_.width);
  ASSERT_FALSE(Form1->PictureColours().Srgb());
  std::vector<int> levels = PlaneLevels();
  int worst = 0, off_srgb = 0;
  const std::vector<int> srgb = SrgbLevels(luminance);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The reference luminance is worked out from the primaries and curves directly, not through
    // the program's kernels, so an error in those cannot cancel itself out.
    const double y = icc::LuminanceOf(icc::kDisplayP3, trc, Channels(Rgb(i)));
    worst = std::max(worst, std::abs(levels[i] - icc::LuminanceLevel(y)));
    off_srgb += levels[i] != srgb[i];
  }
  // One level is allowed, as reference and program may round to different sides of a whole number.
  EXPECT_LE(worst, 1);
  // The tolerance above could hide a small shift, so the levels must also leave the sRGB ones on
  // more than 1037 / 10 = 103 pixels.
  EXPECT_GT(off_srgb, int(levels.size()) / 10) << "the picture's space is used";

  // Chosen with the picture already open: the plane is made again from it without a new load, and
  // has to be read again on the next line.
  Form1->ChooseGrayMethod(cie);
  levels = PlaneLevels();
  worst = 0;
  for (std::size_t i = 0; i < levels.size(); ++i)
    worst = std::max(worst, std::abs(levels[i] - icc::CieLevel(icc::LuminanceOf(
                                                     icc::kDisplayP3, trc, Channels(Rgb(i))))));
  EXPECT_LE(worst, 1);

  // The program's own method stays on the stored values.
  Form1->ChooseGrayMethod(own);
  // Equality, with no tolerance: this method must ignore the profile altogether.
  EXPECT_EQ(PlaneLevels(), SrgbLevels(own));
  EXPECT_EQ(ColoursLine(), "Colours: ICC profile (" + std::to_string(p3.size()) +
                               " bytes); used: ICC profile: Display P3");

  // The next picture, untagged, is sRGB again: today's levels exactly.
  for (const int method : {luminance, cie}) {
    // The tagged picture was shown just before, so its space left in place by mistake would show
    // in the first of these comparisons.
    Form1->StartWithGrayMethod(method);
    OpenByContent(untagged);
    EXPECT_TRUE(Form1->PictureColours().Srgb());
    EXPECT_EQ(PlaneLevels(), SrgbLevels(method)) << GrayMethods()[std::size_t(method)].short_name;
  }
  EXPECT_EQ(ColoursLine(), "Colours: none");
}

// A BMP V4 calibrated with Display P3's endpoints and gamma 2.2: its space is
// used by content and through "Open" > "*.Bmp" alike (which reads the
// header's colour fields apart from its load).
TEST_F(PictureSpaceThreads, ACalibratedBmpsSpaceIsUsedByContentAndThroughTheDescribedOpen) {
  bmp::BmpFields f = bmp::EncodeDirect(picture_, 24);
  // A header of 108 bytes has room for the endpoints and gammas. It must be set before BuildBmp,
  // since SetBmpCalibrated then fills the fields in the finished bytes.
  f.header_size = 108;
  std::vector<std::uint8_t> bytes = bmp::BuildBmp(f);
  const std::uint32_t gamma = std::uint32_t(std::lround(2.2 * 65536));
  icc::SetBmpCalibrated(bytes, icc::kDisplayP3, gamma);
  const std::string path = Write("calibrated.bmp", bytes);
  const int luminance = FindGrayMethod("luminance");
  // Taken back from the rounded number in the file, 144179 / 65536 = 2.199997, so that the
  // reference uses the gamma the program reads and not the ideal 2.2.
  const icc::Trc g22 = icc::GammaTrc(gamma / 65536.0);
  const std::array<icc::Trc, 3> trc{g22, g22, g22};

  Form1->StartWithGrayMethod(luminance);
  OpenByContent(path);
  ASSERT_TRUE(dialogs_->messages.empty());
  const std::vector<int> levels = PlaneLevels();
  int worst = 0;
  for (std::size_t i = 0; i < levels.size(); ++i)
    worst = std::max(worst, std::abs(levels[i] - icc::LuminanceLevel(icc::LuminanceOf(
                                                     icc::kDisplayP3, trc, Channels(Rgb(i))))));
  EXPECT_LE(worst, 1);
  // Shows that the calibration had an effect; without it the test could not tell the file's space
  // from sRGB.
  EXPECT_NE(levels, SrgbLevels(luminance));
  EXPECT_NE(ColoursLine().find("; used: calibrated RGB: red 0.6800 0.3200"), std::string::npos)
      << ColoursLine();

  // Kept now, because the next open changes the window's text.
  const std::string by_content = ColoursLine();

  Open(path);
  ASSERT_TRUE(dialogs_->messages.empty());
  EXPECT_FALSE(Form1->PictureColours().Srgb());
  // Equality and not a tolerance: both commands must arrive at the same space and so at the same
  // levels.
  EXPECT_EQ(PlaneLevels(), levels);
  EXPECT_EQ(ColoursLine(), by_content);
  // The program's own method stays on the stored values.
  Form1->ChooseGrayMethod(0);
  EXPECT_EQ(PlaneLevels(), SrgbLevels(0));
}

// "Open" > "*.Bmp" with colour fields it cannot use, or none: sRGB, today's
// levels exactly, and the line says why; the load itself is the same.
TEST_F(PictureSpaceTest, TheDescribedOpenTakesUnusableOrNoColourFieldsAsSrgb) {
  const int luminance = FindGrayMethod("luminance");
  const icc::IccFields p3 = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3");
  std::vector<std::uint8_t> broken = icc::BuildIcc(p3);
  // Half a profile: there are bytes to read at the place the header names, but they do not make a
  // whole profile, and the picture must still open, as sRGB.
  broken.resize(broken.size() / 2);
  struct Case {
    const char* name;
    std::uint32_t cs_type;
    std::vector<std::uint8_t> profile;
    bool srgb;
    const char* used;
  };
  const Case cases[] = {
      {"embedded P3", 0x4D424544, icc::BuildIcc(p3), false, "; used: ICC profile: Display P3"},
      {"embedded, cut", 0x4D424544, broken, true, "; used: sRGB (the embedded profile is damaged)"},
      {"linked",
       0x4C494E4B,
       {'/', 't', 'm', 'p', '/', 'x', 0},
       true,
       "; used: sRGB (the linked profile is not read)"},
      {"sRGB", 0x73524742, {}, true, "; used: sRGB (BMP colour space sRGB)"},
  };
  Form1->StartWithGrayMethod(luminance);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bmp::BmpFields f = bmp::EncodeDirect(picture_, 24);
    // The header of 124 bytes is the one with fields for a profile's offset and size, which are
    // written by hand below.
    f.header_size = 124;
    std::vector<std::uint8_t> bytes = bmp::BuildBmp(f);
    // Writes the lowest byte first, as BMP stores its numbers: 0x4D424544 becomes 44 45 42 4D.
    const auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    // The file header takes 14 bytes and the field lies 56 into the header after it, so it starts
    // at byte 70.
    put32(14 + 56, c.cs_type);
    if (!c.profile.empty()) {
      // The profile's offset counts from the header after the 14-byte file header, hence the
      // subtraction. It must be taken before the insert: afterwards the size would point behind
      // the profile.
      put32(14 + 112, std::uint32_t(bytes.size() - 14));  // after the pixels
      put32(14 + 116, std::uint32_t(c.profile.size()));
      bytes.insert(bytes.end(), c.profile.begin(), c.profile.end());
      // The file's total size, at byte 2, is mended last, once the profile has been added.
      put32(2, std::uint32_t(bytes.size()));
    }
    const std::string path = Write(std::string(c.name) + ".bmp", bytes);
    Open(path);
    ASSERT_TRUE(dialogs_->messages.empty());
    EXPECT_EQ(Form1->PictureColours().Srgb(), c.srgb);
    // The unusable rows must give the sRGB levels exactly, and the one good profile must not, so a
    // reader that ignored every profile would fail on the first row.
    if (c.srgb) EXPECT_EQ(PlaneLevels(), SrgbLevels(luminance));
    if (!c.srgb) EXPECT_NE(PlaneLevels(), SrgbLevels(luminance));
    const std::string line = ColoursLine();
    // A search and not a comparison, as the line begins with what the file says and the part about
    // the space used follows it.
    EXPECT_NE(line.find(c.used), std::string::npos) << line;
  }
}

// What the line says for what the file says, the space's reason included.
TEST(PictureInformationTest, TheColoursLineNamesTheSpaceUsedAndWhy) {
  ColourInfo linked;
  linked.bmp = BmpColourSpace{0x4C494E4B};  // 'LINK'
  ColourInfo damaged;
  // Eight bytes cannot hold even the 128-byte header of an ICC profile.
  damaged.icc = {1, 2, 3, 4, 5, 6, 7, 8};
  ColourInfo gamma;
  gamma.gamma = 50000;
  // The second argument is what the open said of the space it used. When it is empty the line
  // works the space out from the ColourInfo, and a file that says nothing gives just "none".
  EXPECT_EQ(ColourLine(ColourInfo{}, ""), "none");
  EXPECT_EQ(ColourLine(linked, ""),
            ColourText(linked) + "; used: sRGB (the linked profile is not read)");
  EXPECT_EQ(ColourLine(damaged, ""),
            "ICC profile (8 bytes); used: sRGB (the embedded profile is damaged)");
  // The same 50000 appears twice: shortened in what the file says, and with five decimals in what
  // was used.
  EXPECT_EQ(ColourLine(gamma, ""), "gAMA 0.5; used: gAMA 0.50000");
  // Words handed in replace the derived ones as they stand; the part about the file does not
  // change.
  EXPECT_EQ(ColourLine(gamma, "the open's words"), "gAMA 0.5; used: the open's words");
  // CMYK rows come in sRGB: the line names how they were turned.
  ColourInfo cmyk;
  cmyk.cmyk = true;
  EXPECT_EQ(ColourLine(cmyk, ""), "CMYK samples; used: CMYK, naive inversion (no profile)");
  // `cmyk` stays set, so the line names both the profile and the samples, and the profile takes
  // the place of the naive inversion.
  cmyk.icc = icc::CmykProfile("test inks");
  EXPECT_EQ(ColourLine(cmyk, ""), "ICC profile (" + std::to_string(cmyk.icc.size()) +
                                      " bytes); CMYK samples; used: ICC profile: test inks (CMYK)");
}

}  // namespace
