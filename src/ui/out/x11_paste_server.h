// On X11, another program's paste of the copied picture as image/png is
// served here rather than by Qt, which would first wait on the GUI thread
// for the whole encode and then hand the file over in 16 MiB properties
// that the reader takes slowly. Here the bytes go out as the encode makes
// them, in pieces of a size readers take fast (docs/performance.md), and
// the GUI thread waits for nothing. Every other type, and every other
// request, stays Qt's.
#pragma once

// Starts serving, once; nothing on other platforms. Called when a picture
// goes on the clipboard.
void ServePngPastesOnX11();
