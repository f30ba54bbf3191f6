// A view's picture dragged out of its window into another program: a press
// on the picture and a move past the drag distance start a drag that offers
// the picture as image/png and, for file managers, a PNG file. The program
// adds it to the previews only: a press on the main window's result view is
// the tear-off's.
#pragma once

#include <QString>
#include <functional>

#include "ui/export/picture_commands.h"

class QDrag;
class TImage;

// Makes `view` a drag source of `source`'s picture (as it is when the drag
// starts). The drag offers image/png (encoded in the background from the
// moment it starts), the levels for Qt's other image types, and text/uri-list
// naming "<drop folder>/<n>/<the file name the save proposes>", written for
// the drop. Refused by the memory budget, no drag starts and a box of the
// view's window says why. The left button starts it; other buttons and a press that does
// not move far enough reach the view as ever.
void AddPictureDrag(TImage& view, PictureSource source);

// The program's own folder for the drops' files (a QTemporaryDir
// "graypeel-drops-XXXXXX"), in the user's runtime folder
// (else the cache folder); made at the first drag, removed with everything in
// it when the application goes. Empty before the first drag.
QString DropFolder();

// Runs a drag once it is made up, and lets go of it: by default QDrag::exec
// offering a copy (after which Qt deletes the drag). Tests look at the drag
// instead. Returns the previous runner.
using DragRunner = std::function<void(QDrag& drag)>;
DragRunner SetDragRunner(DragRunner runner);
