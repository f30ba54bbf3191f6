// Where the program's modal windows stand: owned by the main form's window
// and, while up, above the stay-on-top previews.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <vector>

// The window every modal window belongs to (the application's main form's),
// or nullptr; set by the application, so that this layer needs no way up to
// the forms.
void SetModalOwner(std::function<QWidget*()> owner);
// That window now, or nullptr.
QWidget* ModalOwner();

// While one lives, ModalOwner() is `window` (the window whose command brings
// the modal window up, such as a preview's save failing) when it still exists.
class ModalOwnerFor {
 public:
  explicit ModalOwnerFor(QWidget* window);
  ~ModalOwnerFor();
  ModalOwnerFor(const ModalOwnerFor&) = delete;
  ModalOwnerFor& operator=(const ModalOwnerFor&) = delete;

 private:
  QPointer<QWidget> previous_;
};

// Keeps a modal window above the previews, which stay on top of everything,
// for as long as it is up. It joins their layer, and they step down to the
// normal one meanwhile: a click on a preview then raises it above the main
// window at most, never above the modal window. Whatever they were is given
// back when the modal window goes.
class KeepInFront final : public QObject {
 public:
  explicit KeepInFront(QWidget& modal);
  ~KeepInFront() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Within(const QWidget* window) const;

  QPointer<QWidget> modal_;
  std::vector<QPointer<QWindow>> stepped_down_;
};
