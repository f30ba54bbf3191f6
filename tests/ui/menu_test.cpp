// The main menu: the bar a form shows, choices, and items that come and go.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "graphics/exceptions.h"
#include "ui/forms/menus.h"
#include "ui_fixture.h"

namespace {

// Loads a form with a two-entry menu from a text description, then checks the menu objects against
// the Qt actions in the window's bar. Loading fills the item pointers and ties the one click
// handler to the fixture, so SetUp must finish before a test touches them. Choices enter either
// through a Qt action's trigger or through Click, and both end in the handler, which records its
// sender. Later tests change the item tree or the form's menu and read the bar again after each
// change.
class MenuTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    form_.Load(R"(form F : TF {
  Width = 300
  Height = 200
  Menu = MainMenu1
  MainMenu1 : TMainMenu {
    Open1 : TMenuItem {
      Caption = "Open"
      Bmp1 : TMenuItem {
        Caption = "*.Bmp"
        OnClick = Bmp1Click
      }
    }
    About1 : TMenuItem {
      Caption = "Tom & Jerry"
    }
  }
})",
               Published()
                   .Field("MainMenu1", menu_)
                   .Field("Open1", open_)
                   .Field("Bmp1", bmp_)
                   .Field("About1", about_)
                   .Event("Bmp1Click", this, &MenuTest::Bmp1Click));
  }
  // The sender is recorded before the throw, so a failing choice still leaves an entry in
  // senders_.
  void Bmp1Click(TComponent* sender) {
    senders_.push_back(sender);
    if (fail_) throw Exception("Cannot open file /nowhere/x.bmp");
  }
  QMenuBar* Bar() { return form_.Window()->findChild<QMenuBar*>(); }
  static QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) texts << action->text();
    return texts;
  }

  TestForm form_;
  TMainMenu* menu_ = nullptr;
  TMenuItem* open_ = nullptr;
  TMenuItem* bmp_ = nullptr;
  TMenuItem* about_ = nullptr;
  std::vector<TComponent*> senders_;
  bool fail_ = false;
};

TEST_F(MenuTest, TheBarShowsTopLevelItemsWithTheirSubItemsAsMenus) {
  ASSERT_NE(Bar(), nullptr);
  const QList<QAction*> top = Bar()->actions();
  // Qt takes a single & in an action's text as a mnemonic marker, so the caption's "&" has to
  // reach the action as "&&" to be shown.
  EXPECT_EQ(Texts(top), (QStringList{"Open", "Tom && Jerry"}));  // no mnemonics
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(Texts(top[0]->menu()->actions()), QStringList{"*.Bmp"});
  EXPECT_EQ(top[1]->menu(), nullptr);
  EXPECT_EQ(open_->Count(), 1);
  EXPECT_EQ(open_->Items(0), bmp_);
  EXPECT_EQ(bmp_->Parent(), open_);
}

TEST_F(MenuTest, ChoosingAnItemRunsItsHandler) {
  Bar()->actions()[0]->menu()->actions()[0]->trigger();
  EXPECT_EQ(senders_, std::vector<TComponent*>{bmp_});
  bmp_->Click();
  EXPECT_EQ(senders_.size(), 2u);
  about_->Click();  // no handler: nothing happens
  EXPECT_EQ(senders_.size(), 2u);
}

TEST_F(MenuTest, AnErrorInAChoiceGoesToTheErrorBoxAndClickPassesItOn) {
  fail_ = true;
  Bar()->actions()[0]->menu()->actions()[0]->trigger();
  // The exception does not come out of trigger(). The box's text is the exception's message with a
  // full stop added.
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"Cannot open file /nowhere/x.bmp."});
  EXPECT_THROW(bmp_->Click(), Exception);  // the caller of Click decides
  EXPECT_EQ(dialogs_->messages.size(), 1u);
}

TEST_F(MenuTest, ItemsThatComeAndGoShowInTheBar) {
  auto* help = new TMenuItem(&form_);
  help->SetCaption("Help");
  menu_->Items()->Add(help);
  EXPECT_EQ(Texts(Bar()->actions()), (QStringList{"Open", "Tom && Jerry", "Help"}));

  // An item has one parent, so adding it here also takes it out of the top level: three entries
  // become two.
  open_->Add(about_);  // moves under "Open"
  EXPECT_EQ(Texts(Bar()->actions()), (QStringList{"Open", "Help"}));
  EXPECT_EQ(Texts(Bar()->actions()[0]->menu()->actions()), (QStringList{"*.Bmp", "Tom && Jerry"}));

  delete bmp_;
  EXPECT_EQ(open_->Count(), 1);
  EXPECT_EQ(Texts(Bar()->actions()[0]->menu()->actions()), QStringList{"Tom && Jerry"});
  // Deleting an item leaves its sub-item alive but detached: about_ can still be read, has no
  // parent, and does not return to the bar.
  delete open_;
  EXPECT_EQ(about_->Parent(), nullptr);
  EXPECT_EQ(Texts(Bar()->actions()), QStringList{"Help"});
}

TEST_F(MenuTest, AFormWithoutItsMenuGivesTheBarsHeightBackToTheControls) {
  EXPECT_EQ(form_.ClientHeight(), 145);
  form_.SetMenu(nullptr);
  // The 20 pixels gained, from 145 to 165, are the bar's height.
  EXPECT_EQ(form_.ClientHeight(), 165);
  // The bar widget outlives the menu, hidden and emptied, so Bar() still finds it here.
  EXPECT_TRUE(Bar()->isHidden());
  EXPECT_TRUE(Bar()->actions().isEmpty());
  form_.SetMenu(menu_);
  EXPECT_EQ(Bar()->actions().size(), 2);
  // Deleting the menu while the form uses it must clear the form's pointer too, and the height
  // goes back to 165 as with SetMenu(nullptr).
  delete menu_;
  EXPECT_EQ(form_.Menu(), nullptr);
  EXPECT_EQ(form_.ClientHeight(), 165);
}

}  // namespace
