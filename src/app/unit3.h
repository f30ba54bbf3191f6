// The picture information window: what the open read of the picture shown,
// as text the user can select and copy. Owned by the main window.
#pragma once

#include <string>

#include "ui/forms/forms.h"
#include "ui/forms/text_controls.h"

class TForm3 : public TForm {
 public:
  explicit TForm3(TComponent* owner);

  TMemo* Memo1 = nullptr;    // the information, read-only
  TButton* Copy1 = nullptr;  // puts all of it on the clipboard

  void Copy1Click(TComponent* sender);

  // Shows `text` in place of what the window said.
  void ShowInformation(const std::string& text);
};
