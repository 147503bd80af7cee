#include <chrono>
#include <thread>

#include "platform/dialog_window.h"

namespace platform {

bool FakeDialogWindow::Run(DialogEvents* events) {
  events->OnInit();
  std::size_t step = 0;
  int idleRounds = 0;
  int stillRounds = 0;
  // Posted messages first, as the window's queue would deliver them; the
  // user acts only on a window that has been still for 300 ms. A window that stays idle for about two
  // seconds with no step it can take ends the run (the test's program would
  // otherwise wait for a user who never comes).
  while (!closed) {
    std::vector<Posted> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(posted_);
    }
    if (!batch.empty()) {
      idleRounds = 0;
      stillRounds = 0;
      for (const Posted& p : batch) {
        if (closed) break;
        events->OnPosted(p.id, p.wParam, p.lParam);
      }
      continue;
    }
    // A user acts on a window that has been still for a moment, and presses
    // the button once it is enabled.
    if (++stillRounds < 30) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (step < steps.size() && (steps[step] != Step::kButton || buttonEnabled)) {
      stillRounds = 0;
      idleRounds = 0;
      switch (steps[step++]) {
        case Step::kButton:
          events->OnButton();
          break;
        case Step::kChoice0:
          if (choiceEnabled) events->OnNetworkChoice(0);
          break;
        case Step::kChoice1:
          if (choiceEnabled) events->OnNetworkChoice(1);
          break;
        case Step::kClose:
          events->OnCloseRequest();
          break;
        case Step::kList:
          events->OnListActivated();
          break;
      }
      continue;
    }
    if (++idleRounds > 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeDialogWindow::Close() { closed = true; }
void FakeDialogWindow::SetRows(const std::vector<DialogRow>& newRows) { rows = newRows; }
void FakeDialogWindow::SetStatusLine(std::string_view text) { statusLine.assign(text); }
void FakeDialogWindow::SetProgress(int percent) {
  progress = percent;
  ++progressUpdates;
}
void FakeDialogWindow::SetButton(std::string_view text, bool enabled) {
  buttonText.assign(text);
  buttonEnabled = enabled;
}
void FakeDialogWindow::SetNetworkChoice(int value, bool enabled) {
  choice = value;
  choiceEnabled = enabled;
}
void FakeDialogWindow::ShowMessage(std::string_view text, std::string_view title, DialogIcon icon) {
  boxes.push_back({std::string(text), std::string(title), icon, false});
}
bool FakeDialogWindow::AskYesNo(std::string_view text, std::string_view title) {
  boxes.push_back({std::string(text), std::string(title), DialogIcon::kNone, true});
  return answered_ < answers.size() && answers[answered_++];
}
void FakeDialogWindow::PlayTones(const std::vector<std::pair<int, int>>& played) {
  tones.insert(tones.end(), played.begin(), played.end());
}
void FakeDialogWindow::Post(int id, std::intptr_t wParam, std::intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back({id, wParam, lParam});
}

}  // namespace platform
