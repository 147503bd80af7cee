#include <cstdio>

#include "updater/line_mode.h"
#include "updater/terminal_window.h"

namespace updater {

// A system whose programs have windows of their own shows the dialog; there
// is no terminal window to fall back to.
int RunTerminalWindow(UpdaterOptions, bool) {
  std::fprintf(stderr, "QorvuServerUpdate: the window cannot be opened; use --check or --update\n");
  return kExitFailed;
}

}  // namespace updater
