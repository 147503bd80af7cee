// The update program's dialog window on a system that has one (Windows): a
// modal dialog with two radio buttons, the start/close button, a status
// line, a progress bar and a four-column report list whose rows carry their
// own text colour. On Linux there is none (the terminal window serves
// there); tests use the fake.
//
// All texts are GBK (code page 936), as the program holds them. Everything
// but Post runs on the window's thread: the events are called from inside
// Run's message loop, and the owner answers them by calling the setters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The window's fixed texts.
struct DialogTexts {
  std::string title;
  std::string choice0;        // first radio button (network choice 0)
  std::string choice1;        // second radio button (network choice 1)
  std::string button;         // the button's first text
  std::string label;          // the label above the status line
  std::string columns[4];     // the list's column headers
  int columnWidths[4] = {50, 110, 190, 250};  // pixels
  std::string aboutMenu;      // the system menu's item for the about box
  std::string aboutTitle;
  std::string aboutText;
};

struct DialogRow {
  std::string columns[4];
  std::uint32_t textColour = 0;  // 0xRRGGBB, on white

  bool operator==(const DialogRow& other) const {
    return textColour == other.textColour && columns[0] == other.columns[0] &&
           columns[1] == other.columns[1] && columns[2] == other.columns[2] &&
           columns[3] == other.columns[3];
  }
};

enum class DialogIcon { kNone, kInformation, kStop };

class DialogEvents {
 public:
  virtual ~DialogEvents() = default;
  // The window and its controls exist but it is not shown yet.
  virtual void OnInit() = 0;
  virtual void OnButton() = 0;
  virtual void OnNetworkChoice(int choice) = 0;
  // The close box, Alt+F4 or Escape: the owner calls Close when it agrees.
  virtual void OnCloseRequest() = 0;
  // A double click on the report list.
  virtual void OnListActivated() = 0;
  // A message posted with Post, in the order posted.
  virtual void OnPosted(int id, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  // Creates the window, calls OnInit, shows it and runs its messages until
  // Close. False when the window cannot be made.
  virtual bool Run(DialogEvents* events) = 0;
  virtual void Close() = 0;
  // The list's rows as they are to be shown; only what changed is redrawn,
  // and the last row is scrolled into view when rows were added.
  virtual void SetRows(const std::vector<DialogRow>& rows) = 0;
  virtual void SetStatusLine(std::string_view text) = 0;
  virtual void SetProgress(int percent) = 0;  // 0..100
  virtual void SetButton(std::string_view text, bool enabled) = 0;
  virtual void SetNetworkChoice(int choice, bool enabled) = 0;
  // Modal boxes over the window.
  virtual void ShowMessage(std::string_view text, std::string_view title, DialogIcon icon) = 0;
  virtual bool AskYesNo(std::string_view text, std::string_view title) = 0;
  // Sounds tones of (hertz, milliseconds) one after the other; the system's
  // default sound when the machine cannot play tones.
  virtual void PlayTones(const std::vector<std::pair<int, int>>& tones) = 0;
  // From any thread: queues a message for the window (ids from 0x0400 up).
  virtual void Post(int id, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

// The system's dialog window, or null where the system has none.
std::unique_ptr<DialogWindow> NewSystemDialogWindow(const DialogTexts& texts);

// Records what the owner set and lets a test play the user: events are
// delivered by Run from a script of steps.
class FakeDialogWindow : public DialogWindow {
 public:
  bool Run(DialogEvents* events) override;
  void Close() override;
  void SetRows(const std::vector<DialogRow>& rows) override;
  void SetStatusLine(std::string_view text) override;
  void SetProgress(int percent) override;
  void SetButton(std::string_view text, bool enabled) override;
  void SetNetworkChoice(int choice, bool enabled) override;
  void ShowMessage(std::string_view text, std::string_view title, DialogIcon icon) override;
  bool AskYesNo(std::string_view text, std::string_view title) override;
  void PlayTones(const std::vector<std::pair<int, int>>& tones) override;
  void Post(int id, std::intptr_t wParam, std::intptr_t lParam) override;

  // What the user does once the window is still (nothing posted for 300 ms),
  // one step each time; kButton waits until the button is enabled. Run ends
  // when the window was closed, or when no step can be taken and nothing
  // more is posted for a while.
  enum class Step { kButton, kChoice0, kChoice1, kClose, kList };
  std::vector<Step> steps;
  // Answers of the yes/no questions, in order; "no" when used up.
  std::vector<bool> answers;

  struct Box {
    std::string text, title;
    DialogIcon icon = DialogIcon::kNone;
    bool question = false;
  };
  std::vector<DialogRow> rows;
  std::string statusLine;
  int progress = 0;
  std::string buttonText;
  bool buttonEnabled = false;
  int choice = 0;
  bool choiceEnabled = true;
  bool closed = false;
  std::vector<Box> boxes;
  std::vector<std::pair<int, int>> tones;
  int progressUpdates = 0;

 private:
  struct Posted {
    int id;
    std::intptr_t wParam, lParam;
  };
  std::mutex mutex_;
  std::vector<Posted> posted_;
  std::size_t answered_ = 0;
};

}  // namespace platform
