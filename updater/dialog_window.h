// The update program in the system's dialog window (Windows): the window
// logic shown through platform::DialogWindow, the download thread's messages
// travelling as the window's own posted messages.
#pragma once

#include <cstdint>

#include "platform/dialog_window.h"
#include "updater/server_update.h"

namespace updater {

// The window's fixed texts.
platform::DialogTexts UpdateDialogTexts();
// A row colour as 0xRRGGBB.
std::uint32_t RowColour(Colour colour);

// Runs the window until it closes; the exit status is the line mode's for
// how the run ended (0 done, 1 failed, 3 done with warnings, 10 closed with
// updates pending). 1 as well when the window cannot be made.
int RunDialogWindow(UpdaterOptions options, platform::DialogWindow& window);

}  // namespace updater
