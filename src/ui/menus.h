// The main menu: a bar of items, each with its own sub-items.
#pragma once

#include <string>
#include <vector>

#include "ui/component.h"

class QAction;
class QMenu;
class TForm;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  void Add(TMenuItem* item);  // as the last sub-item
  int Count() const { return int(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(std::size_t(index)); }
  TMenuItem* Parent() const { return parent_; }

  // Runs OnClick as a choice of the item by the user does.
  void Click();
  TNotifyEvent OnClick;

 private:
  friend class TMainMenu;
  std::string caption_;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
};

class TMainMenu : public TComponent {
 public:
  explicit TMainMenu(TComponent* owner);
  ~TMainMenu() override;

  // The top-level items, shown in the menu bar of the form that uses it.
  TMenuItem* Items() { return &root_; }

 private:
  TMenuItem root_{nullptr};
};
