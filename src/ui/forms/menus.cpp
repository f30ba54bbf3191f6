/*
 * Builds menus from Qt actions: one action stands for an item wherever it shows, in its parent's
 * submenu and, for a top-level item, in a menu bar. Add and Detach keep the item tree, submenu,
 * bar and radio group in step. A choice by mouse or key goes from the action's triggered signal
 * through CallProgram to Click, which runs OnClick. TMainMenu holds a root item whose sub-items
 * ShowItemsIn moves between bars, and a callback tells the bar's user when they leave.
 */
#include "ui/forms/menus.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"

namespace {

// Our captions have no mnemonics: a '&' is a character like any other.
QString MenuText(const std::string& caption) {
  return ToQString(caption).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), action_(new QAction) {
  QObject::connect(action_, &QAction::triggered, [this] { CallProgram([this] { Click(); }); });
}

TMenuItem::~TMenuItem() {
  // Sub-items are not deleted here, only orphaned, so that their own Detach later does not reach
  // into a parent that is gone.
  for (TMenuItem* item : items_) item->parent_ = nullptr;
  Detach();
  action_->setMenu(static_cast<QMenu*>(nullptr));
  delete submenu_;
  delete radio_group_;
  delete action_;  // leaves every menu and bar that shows it
}

void TMenuItem::SetCaption(const std::string& caption) {
  caption_ = caption;
  action_->setText(MenuText(caption));
}

void TMenuItem::SetMarkedCaption(const std::string& marked) {
  QString text = ToQString(marked);
  action_->setText(text);
  // Each "&&" is parked as \x01 while the single marks are removed, then comes back as one '&':
  // "&Cut && Paste" becomes "Cut & Paste".
  caption_ = text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                 .remove(QLatin1Char('&'))
                 .replace(QLatin1Char('\x01'), QLatin1Char('&'))
                 .toStdString();
}

void TMenuItem::SetShortCut(const std::string& keys) {
  shortcut_ = keys;
  QList<QKeySequence> sequences;
  for (const QString& one : ToQString(keys).split(QLatin1Char('|'), Qt::SkipEmptyParts))
    sequences.push_back(QKeySequence(one, QKeySequence::PortableText));
  action_->setShortcuts(sequences);
}

void TMenuItem::SetEnabled(bool enabled) {
  enabled_ = enabled;
  action_->setEnabled(enabled);
}

void TMenuItem::Add(TMenuItem* item) {
  // An item has one parent at most; adding it again to the same one moves it to the end.
  item->Detach();
  item->parent_ = this;
  items_.push_back(item);
  if (!submenu_) {
    submenu_ = new QMenu;
    action_->setMenu(submenu_);
  }
  submenu_->addAction(item->action_);
  if (menu_bar_) menu_bar_->addAction(item->action_);
  item->JoinRadioGroup();
}

void TMenuItem::AddCommand(QAction* command, const std::string& marked_caption) {
  command->setText(ToQString(marked_caption));
  if (!submenu_) {
    submenu_ = new QMenu;
    action_->setMenu(submenu_);
  }
  submenu_->addAction(command);
}

void TMenuItem::SetRadioItem(bool on) {
  radio_item_ = on;
  action_->setCheckable(on);
  if (on)
    JoinRadioGroup();
  else if (QActionGroup* group = action_->actionGroup())
    group->removeAction(action_);
}

bool TMenuItem::Checked() const { return action_->isChecked(); }

void TMenuItem::SetChecked(bool on) {
  // A plain item is checkable only while checked; left checkable, it would gain a mark when
  // chosen.
  action_->setCheckable(radio_item_ || on);
  action_->setChecked(on);
}

// Called from both Add and SetRadioItem, so either may come first.
void TMenuItem::JoinRadioGroup() {
  if (!radio_item_ || !parent_) return;
  if (!parent_->radio_group_) parent_->radio_group_ = new QActionGroup(nullptr);
  parent_->radio_group_->addAction(action_);
}

void TMenuItem::Detach() {
  if (!parent_) return;
  std::erase(parent_->items_, this);
  if (QActionGroup* group = action_->actionGroup()) group->removeAction(action_);
  if (parent_->submenu_) parent_->submenu_->removeAction(action_);
  if (parent_->menu_bar_) parent_->menu_bar_->removeAction(action_);
  // Cleared last, as the steps above reach the submenu, bar and group through it.
  parent_ = nullptr;
}

void TMenuItem::ShowItemsIn(QWidget* bar) {
  if (menu_bar_)
    for (const TMenuItem* item : items_) menu_bar_->removeAction(item->action_);
  menu_bar_ = bar;
  if (menu_bar_)
    for (const TMenuItem* item : items_) menu_bar_->addAction(item->action_);
}

void TMenuItem::Click() {
  // Runs a copy, so a handler may reassign OnClick while it runs.
  if (const TNotifyEvent handler = OnClick) handler(this);
}

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner) {}

TMainMenu::~TMainMenu() { DetachBar(); }

void TMainMenu::AttachBar(QWidget* bar, std::function<void()> on_detach) {
  DetachBar();
  root_.ShowItemsIn(bar);
  on_detach_ = std::move(on_detach);
}

void TMainMenu::DetachBar() {
  root_.ShowItemsIn(nullptr);
  // The callback is taken out before it runs, so a nested or second DetachBar does not run it
  // again.
  if (const std::function<void()> on_detach = std::exchange(on_detach_, nullptr)) on_detach();
}
