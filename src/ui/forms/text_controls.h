// Controls for text a window shows and commands it offers beside its
// pictures: a read-only text the user can select and copy, and a button.
#pragma once

#include <string>

#include "ui/base/component.h"
#include "ui/forms/controls.h"

// Lines of text shown read-only: the user selects them with the mouse or the
// keys, and Ctrl+C copies the selection, or the whole text when nothing is
// selected.
class TMemo : public TControl {
 public:
  explicit TMemo(TComponent* owner);

  std::string Text() const;
  void SetText(const std::string& text);  // lines separated by '\n'
  // The selected text; empty when nothing is selected.
  std::string SelectedText() const;
  // Puts the whole text on the clipboard.
  void CopyToClipboard() const;
  // Takes the keys of its window (there, or once the window is active).
  void SetFocus();
};

// A push button; choosing it (a click, Space while it has the focus, or
// Alt+ its mnemonic) runs OnClick.
class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // A caption whose '&' marks the next character as the mnemonic ("&&"
  // shows one '&'); Caption() is then the text shown, without the marks.
  void SetMarkedCaption(const std::string& marked);

  // Runs OnClick as a choice of the button by the user does.
  void Click();
  TNotifyEvent OnClick;

 private:
  std::string caption_;
};
