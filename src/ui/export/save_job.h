// A picture saved in the background: encoded and written on a thread of its
// own while every window goes on working; past half a second a progress
// window with Cancel; failures named in an error box of the window that
// asked.
#pragma once

#include <string>

#include "graphics/replacing_file.h"
#include "ui/export/out_job.h"

class QWidget;

// Saves `picture`'s levels to `path` at 8 bits a pixel in the gray format its
// suffix picks (GrayFormatFor: ".bmp" in any case as BMP, any other as PNG), through a temporary
// file beside it that replaces it only when complete (ReplacingFile). Returns at once. Half a
// second on, a save still running shows a progress window owned by `owner` (above the previews,
// modal to nothing); its Cancel, or Escape, leaves the target as it was and no temporary file. A
// failure shows "Cannot save file <path>: <its reason's wording>" (FailSaving) as the message loop
// shows a handler's error, owned by `owner`. A save still running when the application goes is
// cancelled, its temporary file removed, and the exit is still 0. The sink
// refuses once Cancel is set, and a cancelled save never commits.
void StartSave(QWidget* owner, PictureAtRequest picture, std::string path);

// Saves started and not yet over.
int RunningSaves();

// The calls the saves started from now on make (tests make them fail or
// wait); returns the previous ones.
FileCalls SetSaveFileCalls(FileCalls calls);
