// The open dialog's preview workers: two threads of their own that read
// pictures for the preview pane, so that the GUI thread never does.
#pragma once

#include <functional>

// Runs `job` on one of the workers, in the order given. The job must be
// noexcept and touch only what was handed to it.
void StartPreviewJob(std::function<void()> job);

// Waits until no preview worker runs and none is queued.
void WaitForPreviewWorkers();
