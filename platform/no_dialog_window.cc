#include "platform/dialog_window.h"

namespace platform {

// Linux has no dialog window of its own: the update program shows itself in
// the terminal instead.
std::unique_ptr<DialogWindow> NewSystemDialogWindow(const DialogTexts&) { return nullptr; }

}  // namespace platform
