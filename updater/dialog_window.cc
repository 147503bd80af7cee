/*
 * Connects the platform dialog window to the update logic in CServerUpdateDlg. DialogView serves
 * both directions: as UpdateView it lets the logic draw, ask questions and beep, and as
 * DialogEvents it passes clicks, choices, close requests and posted messages to the logic. After
 * each event, Settle either closes the window at Stage::kQuit or calls Changed. Changed sends the
 * rows every time, but sends the status, progress, button and network choice only when they differ
 * from the cached values. Messages the logic queues are posted to the window and come back through
 * OnPosted.
 */
#include "updater/dialog_window.h"

#include <vector>

#include "updater/line_mode.h"
#include "updater/texts.h"

namespace updater {

using namespace updater_text;

platform::DialogTexts UpdateDialogTexts() {
  platform::DialogTexts texts;
  texts.title = kTitle;
  texts.choice0 = kNetworkChoice0;
  texts.choice1 = kNetworkChoice1;
  texts.button = kButtonStart;
  texts.label = kLabel;
  texts.columns[0] = kColumnStep;
  texts.columns[1] = kColumnName;
  texts.columns[2] = kColumnDescription;
  texts.columns[3] = kColumnStatus;
  texts.aboutMenu = kAboutMenu;
  texts.aboutTitle = kAboutTitle;
  texts.aboutText = kAboutText;
  return texts;
}

std::uint32_t RowColour(Colour colour) {
  switch (colour) {
    case Colour::kDefault: return 0x000000;
    case Colour::kGreen: return 0x008000;
    case Colour::kGrey: return 0x808080;
    case Colour::kSteelBlue: return 0x006699;
    case Colour::kBlue: return 0x0000FF;
    case Colour::kPurple: return 0x990066;
    case Colour::kRed: return 0xFF0000;
    case Colour::kOlive: return 0x808000;
  }
  // A value outside the enumeration falls through the switch and is drawn in the default black.
  return 0x000000;
}

namespace {

platform::DialogIcon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return platform::DialogIcon::kInformation;
    case MessageIcon::kStop: return platform::DialogIcon::kStop;
    case MessageIcon::kNone: break;
  }
  // kNone, and any value outside the enumeration, show no icon.
  return platform::DialogIcon::kNone;
}

// The window logic's view on the dialog, and the dialog's events on the
// window logic.
class DialogView : public UpdateView, public platform::DialogEvents {
 public:
  DialogView(UpdaterOptions options, platform::DialogWindow& window)
      : window_(window), dlg_(std::move(options), this) {
    // Every queued message goes through the window's own posting, so the logic handles it later in
    // OnPosted and not inside the call that queued it.
    dlg_.queue().ForwardTo([this](const WindowMessage& message) {
      window_.Post(message.id, message.wParam, message.lParam);
    });
  }

  int ExitStatus() const {
    // Any fatal text fails the run whatever the stage. Otherwise the exit code comes from the last
    // stage before kQuit and from the warnings.
    return dlg_.fatalText().empty() ? ExitCodeFor(lastStage_, dlg_.warnings()) : kExitFailed;
  }

  // --- UpdateView ---
  void Changed() override {
    // Calls that come before the window is initialised, including any made while dlg_ is being
    // built, are dropped; OnInit draws everything once it is ready.
    if (!initialised_) return;
    rows_.resize(dlg_.rows().size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const ReportRow& row = dlg_.rows()[i];
      for (int column = 0; column < 4; ++column) rows_[i].columns[column] = row.columns[column];
      rows_[i].textColour = RowColour(row.colour);
    }
    window_.SetRows(rows_);
    // The cache starts at -1 for progress and choice, so the first call sends these values unless
    // they really are -1.
    if (dlg_.statusLine() != shownStatus_) {
      shownStatus_ = dlg_.statusLine();
      window_.SetStatusLine(shownStatus_);
    }
    if (dlg_.progress() != shownProgress_) {
      shownProgress_ = dlg_.progress();
      window_.SetProgress(shownProgress_);
    }
    if (dlg_.buttonText() != shownButton_ || dlg_.buttonEnabled() != shownEnabled_) {
      shownButton_ = dlg_.buttonText();
      shownEnabled_ = dlg_.buttonEnabled();
      // An empty button text from the logic is shown as the start text.
      window_.SetButton(shownButton_.empty() ? kButtonStart : shownButton_, shownEnabled_);
    }
    // The network choice is read at the confirmation: it can change until then.
    const bool choosing = dlg_.stage() == Stage::kChecking || dlg_.stage() == Stage::kWaitingList ||
                          dlg_.stage() == Stage::kReady;
    if (dlg_.networkChoice() != shownChoice_ || choosing != shownChoosing_) {
      shownChoice_ = dlg_.networkChoice();
      shownChoosing_ = choosing;
      window_.SetNetworkChoice(shownChoice_, choosing);
    }
  }

  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    window_.ShowMessage(text, title, IconOf(icon));
  }

  bool AskYesNo(std::string_view text, std::string_view title) override {
    return window_.AskYesNo(text, title);
  }

  void Beep(Beeps beeps) override {
    if (beeps == Beeps::kThreeTone) {
      window_.PlayTones({{462, 300}, {494, 300}, {530, 300}});
    } else {
      window_.PlayTones({{500, 500}, {800, 500}});
    }
  }

  // --- DialogEvents ---
  void OnInit() override {
    // This is set before Changed, so the first full draw is not dropped. The logic's own
    // initialisation then runs on a window that is already filled.
    initialised_ = true;
    Changed();
    dlg_.OnInitDialog();
    Settle();
  }

  void OnButton() override {
    dlg_.OnStartButton();
    Settle();
  }

  void OnNetworkChoice(int choice) override {
    dlg_.SetNetworkChoice(choice);
    // This only redraws; a choice alone does not lead to the quit check.
    Changed();
  }

  void OnCloseRequest() override {
    // When the logic refuses the close, for example while an update is running, Settle redraws
    // whatever the refusal changed.
    if (dlg_.OnClose()) {
      window_.Close();
    } else {
      Settle();
    }
  }

  // The rows' details: what a failed batch or write said.
  void OnListActivated() override {
    window_.ShowMessage(DetailsText(dlg_.rows()), kDetailsTitle, platform::DialogIcon::kNone);
  }

  void OnPosted(int id, std::intptr_t wParam, std::intptr_t lParam) override {
    // wParam and lParam go back to int, the width the logic queued them with.
    dlg_.HandleMessage({id, static_cast<int>(wParam), static_cast<int>(lParam)});
    Settle();
  }

 private:
  // After each event: the window shows the new state, and ends when the
  // logic is done.
  void Settle() {
    // lastStage_ is not updated here, so ExitStatus reports the stage that came before kQuit.
    if (dlg_.stage() == Stage::kQuit) {
      window_.Close();
      return;
    }
    lastStage_ = dlg_.stage();
    Changed();
  }

  platform::DialogWindow& window_;
  CServerUpdateDlg dlg_;
  bool initialised_ = false;
  Stage lastStage_ = Stage::kChecking;
  std::vector<platform::DialogRow> rows_;
  std::string shownStatus_;
  int shownProgress_ = -1;
  std::string shownButton_;
  bool shownEnabled_ = false;
  int shownChoice_ = -1;
  bool shownChoosing_ = false;
};

}  // namespace

int RunDialogWindow(UpdaterOptions options, platform::DialogWindow& window) {
  DialogView view(std::move(options), window);
  // A window that cannot run fails the update without asking the logic.
  if (!window.Run(&view)) return kExitFailed;
  return view.ExitStatus();
}

}  // namespace updater
