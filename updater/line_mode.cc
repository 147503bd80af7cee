/*
 * Drives the update dialog without a window. LineView implements the dialog's view by printing
 * rows, their details and the status line as text. RunLineMode pumps the dialog's message queue
 * for as long as it is busy. The view is built before the dialog and attached after it, because
 * the dialog takes the view and the view reads the dialog. In update mode the start button is
 * pressed once, and a second return to ready counts as failure.
 */
#include "updater/line_mode.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/text/encoding.h"

namespace updater {
namespace {

// Prints each row when it appears or changes, and the status line.
class LineView : public UpdateView {
 public:
  LineView(bool utf8, bool answerYes, std::FILE* out, bool terminal)
      : utf8_(utf8), answerYes_(answerYes), out_(out), terminal_(terminal) {}
  void Attach(const CServerUpdateDlg* dlg) { dlg_ = dlg; }

  void Changed() override {
    if (dlg_ == nullptr) return;
    const std::vector<ReportRow>& rows = dlg_->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::string line;
      for (int column = 0; column < 4; ++column) {
        if (column > 0) line += " | ";
        line += rows[i].columns[column];
      }
      // A row is printed again, with its detail, only when its joined columns differ from what was
      // last printed or remembered at that index.
      if (i < printed_.size() && printed_[i] == line) continue;
      if (i >= printed_.size()) printed_.resize(i + 1);
      printed_[i] = line;
      Print(line);
      std::string_view detail = rows[i].detail;
      while (!detail.empty()) {
        const std::size_t end = detail.find('\n');
        Print("    " + std::string(detail.substr(0, end)));
        if (end == std::string_view::npos) break;
        detail.remove_prefix(end + 1);
      }
    }
    if (dlg_->statusLine() != status_) {
      status_ = dlg_->statusLine();
      // An empty status line is remembered but prints nothing.
      if (!status_.empty()) Print("* " + status_);
    }
  }

  // Progress is for someone watching: a log or a pipe gets only the rows'
  // outcomes, a terminal one line at every tenth of a download.
  void ProgressChanged() override {
    if (dlg_ == nullptr) return;
    const int tenth = dlg_->progress() / 10;
    // progress()/10 changes once every ten units; a 0 is always shown, so each new download begins
    // with a line.
    const bool show = terminal_ && (tenth != shownTenth_ || dlg_->progress() == 0);
    shownTenth_ = tenth;
    if (show) {
      Changed();
    } else {
      // Off a terminal, or within the same tenth, rows are only recorded, so a column that changes
      // with progress is not printed at every step.
      Remember();
    }
  }

  void ShowMessage(std::string_view text, std::string_view title, MessageIcon) override {
    Print("[" + std::string(title) + "] " + std::string(text));
  }

  bool AskYesNo(std::string_view text, std::string_view title) override {
    ShowMessage(text, title, MessageIcon::kNone);
    // Questions get the fixed answer: yes in update mode, no in check mode.
    return answerYes_;
  }

  void Beep(Beeps) override {}

 private:
  void Print(const std::string& gbk) {
    std::string text = TerminalText(gbk, utf8_);
    // Message texts carry CR LF line breaks; a line mode wants LF only.
    std::string clean;
    for (char c : text) {
      if (c != '\r') clean += c;
    }
    std::fprintf(out_, "%s\n", clean.c_str());
    std::fflush(out_);
  }

  // Takes the rows and the status line as printed without printing them.
  void Remember() {
    const std::vector<ReportRow>& rows = dlg_->rows();
    printed_.resize(std::max(printed_.size(), rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      printed_[i] = rows[i].columns[0] + " | " + rows[i].columns[1] + " | " + rows[i].columns[2] + " | " +
                    rows[i].columns[3];
    }
    status_ = dlg_->statusLine();
  }

  bool utf8_;
  bool answerYes_;
  std::FILE* out_;
  bool terminal_;
  int shownTenth_ = -1;
  const CServerUpdateDlg* dlg_ = nullptr;
  std::vector<std::string> printed_;
  std::string status_;
};

bool Busy(Stage stage) {
  return stage == Stage::kChecking || stage == Stage::kWaitingList || stage == Stage::kRunning;
}

}  // namespace

std::string TerminalText(std::string_view gbk, bool utf8) {
  if (!utf8) return std::string(gbk);
  std::string text(gbk);
  // Sized for three output bytes per input byte plus a terminator; the result is cut to the count
  // the conversion returns.
  std::string out(text.size() * 3 + 1, '\0');
  const std::size_t n = GbkToUtf8(text.c_str(), out.data(), out.size());
  out.resize(n);
  return out;
}

int ExitCodeFor(Stage outcome, int warnings) {
  switch (outcome) {
    case Stage::kFinished:
      return warnings > 0 ? kExitWithWarnings : kExitDone;
    case Stage::kReady:
      return kExitPending;
    default:
      return kExitFailed;
  }
}

int RunLineMode(UpdaterOptions options, bool update, bool utf8, std::FILE* out, bool terminal) {
  LineView view(utf8, update, out, terminal);
  CServerUpdateDlg dlg(std::move(options), &view);
  view.Attach(&dlg);
  dlg.OnInitDialog();
  bool started = false;
  for (;;) {
    while (Busy(dlg.stage())) {
      WindowMessage message;
      // The one-second wait keeps the loop checking the stage even when no message arrives.
      if (dlg.queue().Take(&message, 1000)) dlg.HandleMessage(message);
    }
    if (dlg.stage() != Stage::kReady) break;
    // Check mode stops at ready, which means updates are pending.
    if (!update) return kExitPending;
    // Still ready after the button: the run was refused (the network choice).
    if (started) return kExitFailed;
    started = true;
    dlg.OnStartButton();
  }
  return ExitCodeFor(dlg.stage(), dlg.warnings());
}

}  // namespace updater
