// The entry sequence: what escapes creating the windows reaches the error box,
// and the program still ends with exit code 0.
#include "app/entry.h"

#include <stdexcept>

#include "graphics/exceptions.h"
#include "program_fixture.h"

namespace {

using EntryTest = DialogsTest;

// A main window whose construction throws what the case says.
void (*throw_it)() = nullptr;

class FailingForm : public TForm {
 public:
  explicit FailingForm(TComponent* owner) : TForm(owner) { throw_it(); }
};
FailingForm* failing_form = nullptr;

TEST_F(EntryTest, AnErrorCreatingTheMainWindowIsShownAndTheExitCodeIsZero) {
  struct Case {
    const char* what;
    void (*raise)();
    const char* shown;
  };
  const Case cases[] = {
      {"an Exception", [] { throw EFOpenError(":/forms/unit1.form"); },
       "Cannot open file :/forms/unit1.form."},
      {"a standard exception", [] { throw std::runtime_error("broken"); }, ""},
      {"anything else", [] { throw 42; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs_->messages.clear();
    dialogs_->titles.clear();
    throw_it = c.raise;
    EXPECT_EQ(RunProgram([] { Application->CreateForm(failing_form); }), 0);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0], c.shown);
    EXPECT_EQ(dialogs_->titles[0], Application->Title());
    EXPECT_EQ(failing_form, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
  }
}

}  // namespace
