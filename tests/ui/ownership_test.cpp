// Who destroys what: components, and forms with controls and menus that
// belong to one form and show on another. Run under ASan as well.
#include <QPointer>
#include <algorithm>
#include <array>

#include "ui/forms/application.h"
#include "ui/forms/controls.h"
#include "ui/forms/menus.h"
#include "ui_fixture.h"

namespace {

// Records its own destruction.
class Tracked : public TComponent {
 public:
  Tracked(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  // This body runs before the base destructor, so an owner's name enters the log ahead of the
  // names of what it owns.
  ~Tracked() override { log_.push_back(Name()); }

 private:
  // Held by reference, so the vector must outlive each component that writes to it; the tests
  // declare it first.
  std::vector<std::string>& log_;
};

TEST(Ownership, AnOwnerDestroysWhatItOwnsLastCreatedFirst) {
  std::vector<std::string> log;
  auto* root = new Tracked(nullptr, "root", log);
  auto* a = new Tracked(root, "a", log);
  new Tracked(a, "a1", log);
  new Tracked(root, "b", log);
  new Tracked(root, "c", log);
  EXPECT_EQ(root->ComponentCount(), 3);
  EXPECT_EQ(root->FindComponent("b"), root->Components(1));
  EXPECT_EQ(root->FindComponent("a1"), nullptr);  // only what it owns itself
  delete root;
  // Siblings go in reverse order of creation, and "a1" comes after "a" because it goes as part of
  // destroying "a".
  EXPECT_EQ(log, (std::vector<std::string>{"root", "c", "b", "a", "a1"}));
}

TEST(Ownership, AComponentDestroyedBySomeoneElseLeavesItsOwnersList) {
  std::vector<std::string> log;
  {
    // On the stack in a block of its own, so that root is gone, and has logged, before the log is
    // compared.
    Tracked root(nullptr, "root", log);
    auto* a = new Tracked(&root, "a", log);
    new Tracked(&root, "b", log);
    delete a;
    ASSERT_EQ(root.ComponentCount(), 1);
    EXPECT_EQ(root.Components(0)->Name(), "b");
    EXPECT_EQ(root.FindComponent("a"), nullptr);
  }
  // "a" stands here once: root no longer held it, so its end did not destroy it a second time.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "root", "b"}));
}

// Form A owns an image shown on form B and the menu B uses; B owns a label
// shown on A. Whatever goes first, the rest stays whole.
TEST(Ownership, FormsAndTheirControlsGoInAnyOrder) {
  // Must start sorted (capitals come before "image"), or the loop would stop before it had tried
  // all six orders.
  std::array<std::string, 3> order = {"A", "B", "image"};
  do {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    auto* a = new TestForm;
    auto* b = new TestForm;
    b->SetBounds(0, 0, 200, 150);
    auto* image = new TImage(a);
    image->SetBounds(1, 2, 30, 20);
    image->SetParent(b);
    image->Canvas()->SetPixels(0, 0, clBlack);
    auto* label = new TLabel(b);
    label->SetParent(a);
    label->SetCaption("label");
    auto* menu = new TMainMenu(a);
    auto* item = new TMenuItem(a);
    item->SetCaption("Open");
    menu->Items()->Add(item);
    b->SetMenu(menu);
    a->Show();
    b->Show();
    PumpEvents(10);

    // A QPointer turns null when its widget is destroyed, so these can be checked after the forms
    // and controls themselves are gone.
    const QPointer<QWidget> a_window = a->Window(), b_window = b->Window();
    const QPointer<QWidget> image_widget = image->Widget(), label_widget = label->Widget();
    bool a_alive = true, b_alive = true, image_alive = true;
    for (const std::string& next : order) {
      if (next == "A") {
        delete a;
        // A owns the image, so both go here; the flag keeps a later "image" step from deleting it
        // again. In the order A, B, image the last step deletes nothing and only repeats the
        // checks.
        a_alive = image_alive = false;
      } else if (next == "B") {
        delete b;
        b_alive = false;
      } else if (image_alive) {
        delete image;
        image_alive = false;
      }
      PumpEvents(5);
      EXPECT_EQ(bool(a_window), a_alive);
      EXPECT_EQ(bool(b_window), b_alive);
      EXPECT_EQ(bool(image_widget), image_alive);
      EXPECT_EQ(bool(label_widget), b_alive);
      if (image_alive) {
        // Losing the parent form takes the image off it but leaves the image and its widget alive,
        // as A still owns them.
        EXPECT_EQ(image->Parent(), b_alive ? b : nullptr);
      }
      if (b_alive) {
        EXPECT_EQ(label->Parent(), a_alive ? a : nullptr);
        EXPECT_EQ(b->Menu(), a_alive ? menu : nullptr);
        // The menu bar takes 20 of the 115 pixels that B has without it.
        EXPECT_EQ(b->ClientHeight(), a_alive ? 95 : 115);  // the menu bar went with A
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Ownership, AFormDestroysTheFormsItOwns) {
  auto* main = new TestForm;
  auto* preview = new TestForm(main);
  auto* image = new TImage(preview);
  image->SetParent(preview);
  const QPointer<QWidget> preview_window = preview->Window(), image_widget = image->Widget();
  preview->Show();
  PumpEvents(10);
  EXPECT_TRUE(preview->Window()->isWindow());  // a window of its own, not a child of main
  delete main;
  EXPECT_FALSE(preview_window);
  EXPECT_FALSE(image_widget);
}

TEST(Ownership, AMainFormThatGoesAwayStopsBeingTheMainForm) {
  TestForm* first = nullptr;
  Application->CreateForm(first);
  ASSERT_EQ(Application->MainForm(), first);
  EXPECT_EQ(first->Owner(), Application);
  TestForm* second = nullptr;
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), first);
  delete first;
  // The role does not pass to `second`, though that form is still alive.
  EXPECT_EQ(Application->MainForm(), nullptr);
  delete second;
  TestForm* third = nullptr;
  Application->CreateForm(third);
  EXPECT_EQ(Application->MainForm(), third);
  // Application owns this form too; deleted here, it does not stay behind as the main form.
  delete third;
}

}  // namespace
