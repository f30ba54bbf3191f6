// The mouse capture: the one view that holds the mouse since a left press on
// it, until that button's release. The application owns it (TApplication);
// a view reaches it through MouseCapture::Program(), and without an
// application there is none and a press captures nothing.
#pragma once

#include <QPointer>
#include <QWidget>

class MouseCapture {
 public:
  // The first one made is the program's (the application's) until it goes.
  MouseCapture();
  ~MouseCapture();
  MouseCapture(const MouseCapture&) = delete;
  MouseCapture& operator=(const MouseCapture&) = delete;

  // The program's capture, or null.
  static MouseCapture* Program();

  // One holder, so at most one capture; a holder that goes lets go.
  bool HeldBy(const QWidget* view) const { return view && holder_ == view; }
  QWidget* Holder() const { return holder_; }
  void Take(QWidget* view) { holder_ = view; }
  void Release() { holder_ = nullptr; }

 private:
  QPointer<QWidget> holder_;
};

// Releases a capture in force, as an error box or a drag does before it starts.
void CancelMouseCapture();
