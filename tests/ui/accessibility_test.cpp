// What a screen reader is told of a form, its images and its labels: the
// interfaces Qt hands its AT-SPI bridge (tests/e2e/test_accessibility.py
// reads them through AT-SPI itself).
#include "ui/forms/accessibility.h"

#include <QAccessible>
#include <QMenuBar>
#include <QScrollArea>

#include "ui/forms/controls.h"
#include "ui_fixture.h"

namespace {

constexpr std::string_view kForm = R"(form Window : TWindow {
  Width = 300
  Height = 200
  Caption = "A window"
  Image1 : TImage {
    Left = 8
    Top = 9
    Width = 50
    Height = 40
  }
  Label1 : TLabel {
    Left = 70
    Top = 12
    Caption = "Label1"
  }
}
)";

struct Told {
  QAccessible::Role role;
  std::string name;
  std::string description;
};

Told TellOf(QWidget* widget) {
  QAccessibleInterface* told = QAccessible::queryAccessibleInterface(widget);
  if (!told) return {QAccessible::NoRole, "(no interface)", ""};
  return {told->role(), told->text(QAccessible::Name).toStdString(),
          told->text(QAccessible::Description).toStdString()};
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.Load(kForm, Published().Field("Image1", image_).Field("Label1", label_));
  }

  TestForm form_;
  TImage* image_ = nullptr;
  TLabel* label_ = nullptr;
};

TEST_F(AccessibilityTest, TheWindowIsAFrameNamedByItsCaptionUnlessNamedOtherwise) {
  Told window = TellOf(form_.Window());
  EXPECT_EQ(window.role, QAccessible::Window);
  EXPECT_EQ(window.name, "A window");
  // The name follows the caption; a name set for the reader wins over it.
  form_.SetCaption(" Algorithm: Gray color ");
  EXPECT_EQ(TellOf(form_.Window()).name, " Algorithm: Gray color ");
  form_.SetAccessibleName("Named");
  form_.SetAccessibleDescription("Described");
  window = TellOf(form_.Window());
  EXPECT_EQ(window.name, "Named");
  EXPECT_EQ(window.description, "Described");
}

TEST_F(AccessibilityTest, AnImageIsAnImageWithItsNameAndDescription) {
  image_->SetAccessibleName("Picture");
  image_->SetAccessibleDescription("The opened picture");
  const Told told = TellOf(image_->Widget());
  EXPECT_EQ(told.role, QAccessible::Graphic);
  EXPECT_EQ(told.name, "Picture");
  EXPECT_EQ(told.description, "The opened picture");
}

TEST_F(AccessibilityTest, ALabelIsALabelThatSaysItsCaptionAsItIsNow) {
  Told told = TellOf(label_->Widget());
  EXPECT_EQ(told.role, QAccessible::StaticText);
  EXPECT_EQ(told.name, "Label1");
  // Asked after a change (Qt keeps the interface), it says the new caption,
  // blanks included.
  label_->SetCaption(" Algorithm: Gray color ");
  EXPECT_EQ(TellOf(label_->Widget()).name, " Algorithm: Gray color ");
  label_->SetAccessibleName("Method");
  EXPECT_EQ(TellOf(label_->Widget()).name, "Method");
}

// Qt's own widgets inside the form keep Qt's own interfaces; a widget that
// is neither a form's window nor a control gets none of ours.
TEST_F(AccessibilityTest, OtherWidgetsAreLeftToQt) {
  auto* scroll = form_.Window()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(LayerAccessible(QStringLiteral("QScrollArea"), scroll), nullptr);
  EXPECT_NE(TellOf(scroll).role, QAccessible::Window);
  auto* bar = form_.Window()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(TellOf(bar).role, QAccessible::MenuBar);
  QWidget plain;
  EXPECT_EQ(LayerAccessible(QStringLiteral("QWidget"), &plain), nullptr);
  QObject object;
  EXPECT_EQ(LayerAccessible(QStringLiteral("QObject"), &object), nullptr);
}

}  // namespace
