// The gray result going out: the 8-bit levels taken from the result picture,
// the name a save proposes and the types it offers, for the window layer's
// copy and save commands.
#pragma once

#include <functional>
#include <string>

#include "ui/export/picture_commands.h"

class TBitmap;

// Each pixel's level is its green byte (the three are equal in a gray
// picture): where those lie in the picture's rows, read in place.
GrayLevels GrayLevelsOf(const TBitmap& picture);

// "<folder of origin>/<origin's name less its suffix>-<method>.png": the
// short name of GrayMethods()[method] ("gray" for the program's own), and
// the suffix of the format a save writes by default (the first of
// GrayFormats()).
std::string GraySaveName(const std::string& origin, int method = 0);

// Copy and save of the gray `picture`, made from the file `origin` names
// by the method `method` gives (an index into GrayMethods()).
PictureSource GrayExport(std::function<const TBitmap*()> picture,
                         std::function<std::string()> origin, std::function<int()> method);
