// The real dialogs behind the dialog seam: Qt's file dialogs and message box,
// owned by the main form's window and kept above the previews while up.
#pragma once

#include <memory>

#include "ui/dialogs/dialog_provider.h"

std::unique_ptr<DialogProvider> MakeQtDialogs();
