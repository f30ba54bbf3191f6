// Files dropped on a form's window from a file manager (text/uri-list).
#pragma once

#include <functional>
#include <string>

class TForm;

// Lets the form's window take drops: `open` gets the first local file of a
// drop, called from the loop once the drop is over. A drop with no local
// file is refused, and so is every drop while a modal window is up and every
// drag that started in this program (a picture dragged out of a preview onto
// the main window is no file to open). A copy or a link is accepted, never a
// move: the file stays where it is. `open` waits for the loop because the
// source waits for the drop to finish, and the open may bring up an error box.
void AcceptFileDrops(TForm& form, std::function<void(const std::string& path)> open);
