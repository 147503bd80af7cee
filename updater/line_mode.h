// Running the update program without a terminal window: the checks, the list
// and the status line as lines of text, for scripts and configuration tools.
#pragma once

#include <cstdio>

#include "updater/server_update.h"

namespace updater {

// Exit codes of the line mode.
inline constexpr int kExitDone = 0;           // nothing pending, or every item applied
inline constexpr int kExitFailed = 1;         // a check or an update step failed
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitWithWarnings = 3;   // applied, but a service or a script batch failed
inline constexpr int kExitPending = 10;       // --check: updates are pending

// Runs the checks and, when update is set, the update without asking.
// Texts go to out (UTF-8 when utf8 is set, else GBK as the program holds
// them); a row's detail follows it, indented. The download progress is
// printed only when out is a terminal, at every tenth of a download.
// Returns one of the exit codes above.
int RunLineMode(UpdaterOptions options, bool update, bool utf8, std::FILE* out, bool terminal = false);

// The exit code for how a window or a line-mode run ended (the dialog's
// outcome) and the warnings of its run.
int ExitCodeFor(Stage outcome, int warnings);

// GBK text as the terminal wants it.
std::string TerminalText(std::string_view gbk, bool utf8);

}  // namespace updater
