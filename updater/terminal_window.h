// The update program's window as a full-screen terminal program (ncurses),
// for administrators who reach the server over SSH.
#pragma once

#include "updater/server_update.h"

namespace updater {

// Runs the window until the program ends. utf8: the terminal's encoding is
// UTF-8 (else GBK is written as it is). Returns the process exit code.
int RunTerminalWindow(UpdaterOptions options, bool utf8);

}  // namespace updater
