// The application: the error box, the message loop, and the real dialogs.
#include "ui/forms/application.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "graphics/exceptions.h"
#include "support/bmp_writer.h"
#include "ui_fixture.h"

namespace {

// The last byte is compared with '.', 0x2E: '/' (0x2F) and '7' (0x37) get a full stop, while ')'
// (0x29), '!' (0x21) and a blank (0x20) do not. An empty message stays empty. The closing 0xA9 of
// the accented letter would be negative as a signed char and so sort below the full stop.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterACharacterThatSortsAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bitmap image is not valid", "Bitmap image is not valid."},
      {"Cannot open file /tmp/a.bmp", "Cannot open file /tmp/a.bmp."},
      {"ends in a digit 7", "ends in a digit 7."},
      {"path/", "path/."},
      {"already closed.", "already closed."},
      {"Wow!", "Wow!"},
      {"(aside)", "(aside)"},
      {"trailing blank ", "trailing blank "},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9."},  // bytes count as unsigned
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

struct HandlerError {
  // `shown` lists the texts of the boxes expected, in order: an empty list means no box at all,
  // while {""} means one box with an empty text.
  const char* name;
  std::function<void()> thrower;
  std::vector<std::string> shown;
};

// The type thrown decides the text: a standard exception's own what() is not shown, except that
// std::bad_alloc gets a fixed sentence, and a thrown int ends in an empty box too.
const HandlerError kHandlerErrors[] = {
    {"exception", [] { throw EInvalidGraphic(); }, {"Bitmap image is not valid."}},
    {"exception with a full stop", [] { throw Exception("Done."); }, {"Done."}},
    {"silent abort", [] { throw EAbort("never shown"); }, {}},
    {"out of memory", [] { throw std::bad_alloc(); }, {"Not enough memory for the picture."}},
    {"standard exception", [] { throw std::runtime_error("not ours"); }, {""}},
    {"anything else", [] { throw 42; }, {""}},
    {"nothing thrown", [] {}, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HandlerError; without it a failing case would be printed as raw bytes.
void PrintTo(const HandlerError& c, std::ostream* os) { *os << c.name; }

class GuardedHandler : public DialogsTest, public ::testing::WithParamInterface<HandlerError> {};

TEST_P(GuardedHandler, ShowsWhatEscapesInTheStopBox) {
  // Guard has to swallow whatever the handler throws: an exception that got past it would fail the
  // test before the comparisons.
  Application->Guard(GetParam().thrower);
  EXPECT_EQ(dialogs_->messages, GetParam().shown);
  // These loops check nothing when no box was shown; the comparison of messages above is what
  // fixes the number of boxes.
  for (const std::string& title : dialogs_->titles) EXPECT_EQ(title, "graypeel");
  for (const MsgIcon icon : dialogs_->icons) EXPECT_EQ(icon, MsgIcon::Stop);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardedHandler, ::testing::ValuesIn(kHandlerErrors));

using ApplicationTest = DialogsTest;

TEST_F(ApplicationTest, ShowExceptionUsesTheMessageAndTheTitle) {
  EXPECT_EQ(Application->Title(), "graypeel");
  Application->ShowException(EReadError());
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"Stream read error."});
  EXPECT_EQ(dialogs_->titles, std::vector<std::string>{"graypeel"});
}

TEST_F(ApplicationTest, AnErrorInAPaintHandlerIsShownAfterThePaint) {
  TestForm form;
  form.SetBounds(0, 0, 100, 100);
  int paints = 0;
  form.OnPaint = [&](TComponent*) {
    ++paints;
    throw Exception("paint failed");
  };
  form.Show();
  PumpEvents(50);
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"paint failed."});

  // Emptied so that the comparisons below see only what the second paint causes.
  dialogs_->messages.clear();
  const int before = paints;
  // Refresh paints before it returns, so the count is already up by one here, while the box waits
  // until events are pumped.
  form.Refresh();
  EXPECT_EQ(paints, before + 1);
  EXPECT_TRUE(dialogs_->messages.empty());  // not from inside the paint
  PumpEvents(50);
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"paint failed."});
}

// Runs the loop with `during` scheduled; fails instead of hanging.
bool RunFor(const std::function<void()>& during) {
  // Tells a loop that ended by itself from one the watchdog had to stop after 5 seconds.
  bool watchdog_fired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    watchdog_fired = true;
    Application->Terminate();
  });
  watchdog.start(5000);
  // Run blocks, so the work is queued beforehand and goes off inside the loop. The timer outlives
  // an early return of Run, and its callback then runs in a later loop.
  QTimer::singleShot(20, during);
  Application->Run();
  return !watchdog_fired;
}

class MessageLoop : public ApplicationTest {
 protected:
  void SetUp() override {
    ApplicationTest::SetUp();
    Application->CreateForm(main_);
    // A main form left over from an earlier test would be caught here. On failure the test body is
    // skipped but TearDown still runs, and other_ stays null.
    ASSERT_EQ(Application->MainForm(), main_);
    other_ = new TestForm(main_);
  }
  void TearDown() override {
    // Deleted while the recording dialogs are still installed, since the base TearDown takes them
    // away. Only main_ is deleted here; other_ was constructed with it as its argument.
    delete main_;
    ApplicationTest::TearDown();
  }

  TestForm* main_ = nullptr;
  TestForm* other_ = nullptr;
};

TEST_F(MessageLoop, RunShowsTheMainFormAndEndsWhenItsCloseButtonIsPressed) {
  bool shown_while_running = false;
  EXPECT_TRUE(RunFor([&] {
    // Nothing in the test shows the form, so being visible at this point is the work of Run.
    shown_while_running = main_->Visible();
    main_->Window()->close();
  }));
  EXPECT_TRUE(shown_while_running);
  EXPECT_FALSE(main_->Visible());
}

TEST_F(MessageLoop, ClosingAnotherFormDoesNotEndTheLoop) {
  bool still_running = false;
  EXPECT_TRUE(RunFor([&] {
    other_->Show();
    other_->Close();
    // Checked 30 ms later to give the loop time to end wrongly: had closing other_ ended it, this
    // callback would not have run before RunFor returned.
    QTimer::singleShot(30, [&] {
      still_running = true;
      main_->Close();
    });
  }));
  EXPECT_TRUE(still_running);
  EXPECT_FALSE(other_->Visible());
}

TEST_F(MessageLoop, TerminateBeforeRunMakesRunReturnAtOnce) {
  Application->Terminate();
  // The callback captures nothing because its 20 ms timer can still be pending when Run returns,
  // and then fires during the second RunFor.
  EXPECT_TRUE(RunFor([] {}));
  // And the next Run runs its loop again.
  bool ran = false;
  EXPECT_TRUE(RunFor([&] {
    ran = true;
    Application->Terminate();
  }));
  EXPECT_TRUE(ran);
}

TEST_F(ApplicationTest, TheOpenDialogAsksTheProviderWithTitleFilterAndName) {
  TOpenPictureDialog dialog(nullptr);
  dialog.Filter = GraphicFilter<TBitmap>();
  EXPECT_EQ(dialog.Filter, "Bitmaps (*.bmp)|*.bmp");
  dialog.FileName = "/old/choice.bmp";

  // No answer is queued, so the provider reports a cancel, and the file name must survive it.
  EXPECT_FALSE(dialog.Execute());  // cancelled
  EXPECT_EQ(dialog.FileName, "/old/choice.bmp");
  dialogs_->answers.push_back("/new/choice.bmp");
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, "/new/choice.bmp");

  // The recorder notes a request before it looks for an answer, so the cancelled call counts as
  // well.
  ASSERT_EQ(dialogs_->requests.size(), 2u);
  EXPECT_EQ(dialogs_->requests[0].title, "Open");
  EXPECT_EQ(dialogs_->requests[0].filter, "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(dialogs_->requests[0].initial_file, "/old/choice.bmp");
}

// The real dialogs, answered from a timer inside their own modal loop.
class RealDialogs : public ::testing::Test {
 protected:
  // The fixture derives from the plain test class, not DialogsTest, so no RecordingDialogs stands
  // in for the real ones.
  QTemporaryDir dir_;
};

// The preview pane's workers start: a suite named ...Threads.
using RealDialogsThreads = RealDialogs;

TEST_F(RealDialogsThreads, TheFileDialogPreviewsPicturesAndTakesATypedName) {
  const std::string picture = dir_.filePath("three.bmp").toStdString();
  bmp::WriteFile(picture, bmp::Bmp24(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0, 0xFFFFFF, 0x808080}));
  const std::string not_picture = dir_.filePath("notes.bmp").toStdString();
  bmp::WriteFile(not_picture, std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  const QString typed = dir_.filePath("missing.bmp");

  QString title;
  QStringList filters;
  QString size_shown, size_after_bad_file;
  bool picture_shown = false;
  // Has to be set up before OpenFile, which blocks in the dialog's modal loop. The findings are
  // copied to locals and compared after the dialog is over. The widgets are looked up by Qt's own
  // types and object names, so this relies on Qt's dialog, not a native one.
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    filters = dialog.nameFilters();
    const auto find_size = [&dialog]() -> QString {
      for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().endsWith(QLatin1String(" pixels"))) return label->text();
      return {};
    };
    // The pane is filled from a worker: wait for it, as a user would.
    const auto wait = [](const std::function<bool()>& done) {
      // At most 400 rounds of 5 ms, about 2 seconds; on a timeout the expectations at the end fail
      // instead of the test hanging.
      for (int i = 0; i < 400 && !done(); ++i) PumpEvents(5);
    };
    const auto has_picture = [&dialog] {
      for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (!label->pixmap().isNull()) return true;
      return false;
    };
    emit dialog.currentChanged(QString::fromStdString(picture));
    wait([&] { return !find_size().isEmpty() && has_picture(); });
    size_shown = find_size();
    picture_shown = has_picture();
    emit dialog.currentChanged(QString::fromStdString(not_picture));
    PumpEvents(100);  // the worker reads and fails
    size_after_bad_file = find_size();
    // Typed into the name box (selectFile leaves a focused box alone).
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
    // The typed file does not exist, yet its name is expected back as it was typed.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
  });
  const std::optional<std::string> chosen = Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");

  EXPECT_EQ(title, "Open");
  // The part before the bar becomes the one Qt name filter; the pattern after it does not appear
  // as a second entry.
  EXPECT_EQ(filters, QStringList{"Bitmaps (*.bmp)"});
  EXPECT_EQ(size_shown, "3 x 2 pixels");
  EXPECT_TRUE(picture_shown);
  // The size of the good picture must be gone, not left standing beside a file that cannot be
  // read.
  EXPECT_EQ(size_after_bad_file, "");
  EXPECT_EQ(chosen, typed.toStdString());
}

TEST_F(RealDialogs, TheFileDialogCancelledGivesNothing) {
  WhenUp<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  // A cancel is told apart from an empty name: the result holds no string at all.
  EXPECT_EQ(Dialogs().OpenFile("Open", "", ""), std::nullopt);
}

TEST_F(RealDialogs, TheErrorBoxIsAStopBoxWithAnOkButton) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title, text;
  int buttons = 0;
  WhenUp<QMessageBox>([&](QMessageBox& box) {
    icon = box.icon();
    title = box.windowTitle();
    text = box.text();
    buttons = int(box.buttons().size());
    // Ends the box's modal loop; without the click ShowException would not return.
    box.button(QMessageBox::Ok)->click();
  });
  Application->ShowException(Exception("Cannot open file /x.bmp"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(title, "graypeel");
  // The text ends in 'p', which sorts after '.', so a full stop is added on the way to the real
  // box too.
  EXPECT_EQ(text, "Cannot open file /x.bmp.");
  EXPECT_EQ(buttons, 1);
}

}  // namespace
