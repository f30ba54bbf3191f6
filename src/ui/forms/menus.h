// The main menu: a bar of items, each with its own sub-items.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/base/component.h"

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // A caption whose '&' marks the next character as the item's mnemonic
  // (Alt+character in the bar, the character in an open menu); "&&" shows
  // one '&'. Caption() is then the text shown, without the marks.
  void SetMarkedCaption(const std::string& marked);
  // The keys that choose the item, in Qt's portable text ("Ctrl++"); several
  // are separated by '|' ("Ctrl++|Ctrl+="). Empty: none. Both it and Enabled
  // may be set from a form description.
  const std::string& ShortCut() const { return shortcut_; }
  void SetShortCut(const std::string& keys);
  // A disabled item shows greyed and cannot be chosen, by mouse or keys.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  void Add(TMenuItem* item);  // as the last sub-item
  // Shows `command`, a window's own command made elsewhere, as the last entry
  // of this item's menu, under `marked_caption` (as SetMarkedCaption; the
  // command takes that name): the same action, so that its keys stay bound
  // once (the window's) and the entry runs what they run. The item neither
  // owns it nor counts it among its Items().
  void AddCommand(QAction* command, const std::string& marked_caption);
  int Count() const { return int(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(std::size_t(index)); }
  TMenuItem* Parent() const { return parent_; }

  // A radio item shows a mark when checked; choosing it checks it and
  // unchecks the other radio items of its parent.
  bool RadioItem() const { return radio_item_; }
  void SetRadioItem(bool on);
  bool Checked() const;
  void SetChecked(bool on);

  // Runs OnClick as a choice of the item by the user does.
  void Click();
  TNotifyEvent OnClick;

 private:
  friend class TMainMenu;          // shows its root item's sub-items in a bar
  void Detach();                   // off the parent item, its submenu and its bar
  void ShowItemsIn(QWidget* bar);  // nullptr: takes them out of the bar shown in
  void JoinRadioGroup();           // of the parent, when both are there

  std::string caption_;
  std::string shortcut_;
  bool enabled_ = true;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
  QAction* action_;                      // owned: shown in the parent's submenu or a menu bar
  QMenu* submenu_ = nullptr;             // owned: made with the first sub-item
  QWidget* menu_bar_ = nullptr;          // the top-level items' bar, on a menu's root item
  QActionGroup* radio_group_ = nullptr;  // owned: the sub-items that are radio items
  bool radio_item_ = false;
};

class TMainMenu : public TComponent {
 public:
  explicit TMainMenu(TComponent* owner);
  ~TMainMenu() override;

  // The top-level items, shown in the menu bar of the form that uses it.
  TMenuItem* Items() { return &root_; }

  // Shows the items in `bar` (a form's menu bar), and in no other: a bar that
  // showed them before loses them. `on_detach` runs when the items leave
  // `bar`: on DetachBar, on the next AttachBar, or when the menu goes.
  void AttachBar(QWidget* bar, std::function<void()> on_detach);
  void DetachBar();

 private:
  TMenuItem root_{nullptr};
  std::function<void()> on_detach_;  // set while a bar shows the items
};
