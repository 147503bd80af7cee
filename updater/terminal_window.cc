/*
 * Shows the update window's state in a full-screen ncurses terminal and turns keys into its
 * button, radio and close actions. The dialog calls back through the UpdateView overrides, and
 * each Changed call redraws the whole screen from the dialog's getters. Message and question boxes
 * are drawn over that screen and block in getch until an answer key comes; a full Draw then wipes
 * them. RunTerminalWindow owns the loop: it drains the download thread's queue, waits up to 100 ms
 * for a key, acts on it and redraws.
 */
#include "updater/terminal_window.h"

#include <curses.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "updater/line_mode.h"
#include "updater/texts.h"

namespace updater {
namespace {

using namespace updater_text;

// Colour pairs: the row colours on the list's white ground, and the frame.
enum Pair : short {
  // Pairs start at 1 because curses keeps pair 0 for the terminal's own colours.
  kPairDefault = 1,
  kPairGreen,
  kPairGrey,
  kPairSteelBlue,
  kPairBlue,
  kPairPurple,
  kPairRed,
  kPairOlive,
  kPairTitle,
  kPairBox,
};

constexpr int kKeyEscape = 27;

// The return after the switch covers a value outside the enum, which gets the default pair.
short PairOf(Colour colour) {
  switch (colour) {
    case Colour::kDefault: return kPairDefault;
    case Colour::kGreen: return kPairGreen;
    case Colour::kGrey: return kPairGrey;
    case Colour::kSteelBlue: return kPairSteelBlue;
    case Colour::kBlue: return kPairBlue;
    case Colour::kPurple: return kPairPurple;
    case Colour::kRed: return kPairRed;
    case Colour::kOlive: return kPairOlive;
  }
  return kPairDefault;
}

// Display width of one character of a terminal text starting at text[i];
// sets *bytes to its length.
int CharWidth(const std::string& text, std::size_t i, bool utf8, std::size_t* bytes) {
  // In GBK mode a byte from 0x81 up that has a following byte counts as a two-byte, two-column
  // character; a lead byte at the very end counts as one.
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (!utf8) {
    // GBK: a double-byte character is two columns wide, as many as its bytes.
    *bytes = (c >= 0x81 && i + 1 < text.size()) ? 2 : 1;
    return static_cast<int>(*bytes);
  }
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
  // A zero result (a NUL) and the error results, which are larger than any remaining length, count
  // as one byte and one column, so bad bytes are stepped over one at a time.
  if (n == 0 || n > text.size() - i) {
    *bytes = 1;
    return 1;
  }
  *bytes = n;
  // wcwidth is negative for characters it cannot print; they get one column.
  const int width = ::wcwidth(wide);
  return width < 0 ? 1 : width;
}

// Cuts a GBK line into pieces of at most width columns (a double-byte
// character is two columns, as many as its bytes), never inside a character.
void WrapGbk(std::string_view line, int width, std::vector<std::string>* pieces) {
  // Example at width 5 with "ab" and two double-byte characters: a, b and the first character use
  // 4 columns, the second would make 6, so "ab" plus the first goes out as one piece and the next
  // piece starts with the second.
  std::string piece;
  int used = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t bytes = static_cast<unsigned char>(line[i]) >= 0x81 && i + 1 < line.size() ? 2 : 1;
    // The check on an empty piece lets a character wider than width stand alone instead of
    // looping.
    if (used + static_cast<int>(bytes) > width && !piece.empty()) {
      pieces->push_back(std::move(piece));
      piece.clear();
      used = 0;
    }
    piece.append(line, i, bytes);
    used += static_cast<int>(bytes);
    i += bytes;
  }
  // The last piece is pushed even when empty, so a blank line of the text keeps its line in the
  // box.
  pieces->push_back(std::move(piece));
}

class TerminalWindow : public UpdateView {
 public:
  TerminalWindow(bool utf8) : utf8_(utf8) {}
  void Attach(CServerUpdateDlg* dlg) { dlg_ = dlg; }

  void Changed() override { Draw(); }

  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    // The box's icon as a mark before its title.
    const char* mark = icon == MessageIcon::kStop ? "(x) " : icon == MessageIcon::kInformation ? "(i) " : "";
    // Only Enter, space or Escape closes the box; every other key is read and ignored.
    Box(text, mark + std::string(title), "[ OK ]  (Enter)");
    for (;;) {
      const int key = getch();
      if (key == '\n' || key == '\r' || key == KEY_ENTER || key == ' ' || key == kKeyEscape) break;
    }
    Draw();
  }

  bool AskYesNo(std::string_view text, std::string_view title) override {
    Box(text, "(?) " + std::string(title), "Yes (Y)    No (N)");
    for (;;) {
      const int key = getch();
      if (key == 'y' || key == 'Y') {
        Draw();
        return true;
      }
      // Escape counts as No; keys other than y, n and Escape are ignored.
      if (key == 'n' || key == 'N' || key == kKeyEscape) {
        Draw();
        return false;
      }
    }
  }

  void Beep(Beeps beeps) override {
    const int count = beeps == Beeps::kThreeTone ? 3 : 2;
    // Three beeps 300 ms apart or two 500 ms apart; napms blocks the window thread meanwhile.
    for (int i = 0; i < count; ++i) {
      beep();
      napms(beeps == Beeps::kThreeTone ? 300 : 500);
    }
  }

  void About() { ShowMessage(kAboutText, kAboutTitle, MessageIcon::kInformation); }

  void Details() { ShowMessage(DetailsText(dlg_->rows()), kDetailsTitle, MessageIcon::kNone); }

  void Draw() {
    // Nothing is drawn before Attach, since every value comes from the dialog.
    if (dlg_ == nullptr) return;
    erase();
    const int width = COLS;
    attron(COLOR_PAIR(kPairTitle) | A_BOLD);
    mvhline(0, 0, ' ', width);
    Put(0, 1, kTitle, width - 2);
    attroff(COLOR_PAIR(kPairTitle) | A_BOLD);

    const int choice = dlg_->networkChoice();
    Put(2, 2, std::string(choice == 0 ? "(*) " : "( ) ") + kNetworkChoice0, 30);
    Put(2, 32, std::string(choice == 1 ? "(*) " : "( ) ") + kNetworkChoice1, 30);
    attron(dlg_->buttonEnabled() ? A_REVERSE | A_BOLD : A_DIM);
    Put(3, 2, "[ " + dlg_->buttonText() + " ]", width - 4);
    attroff(A_REVERSE | A_BOLD | A_DIM);

    Put(5, 2, kLabel, width - 4);
    Put(6, 2, dlg_->statusLine(), width - 4);
    // Room for the brackets and " 100%" beside the bar.
    const int barWidth = std::max(10, width - 4 - 7);
    const int filled = barWidth * dlg_->progress() / 100;
    std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
    Put(7, 2, bar + " " + std::to_string(dlg_->progress()) + "%", width - 4);

    // The report list at 80 columns and more: the name column holds the
    // longest step name ("查询Velkar升级信息", 18 columns), the status column
    // a download's "正在下载文件:已下载: 9999 KB,100%" (32 columns) and the
    // SQLSTATE after "数据库服务器连接失败。"; the description takes what is
    // left, up to 40.
    constexpr int kStepWidth = 4;
    constexpr int kNameWidth = 18;
    constexpr int kStatusMinimum = 32;
    // At 80 columns rest is 80 - 1 - 5 - 19 - 1 = 54, so the description gets clamp(22, 10, 40) =
    // 22 and the status 32; at 120 columns rest is 94, the description 40 and the status 54.
    const int rest = width - 1 - (kStepWidth + 1) - (kNameWidth + 1) - 1;
    const int descriptionWidth = std::clamp(rest - kStatusMinimum, 10, 40);
    const int widths[4] = {kStepWidth, kNameWidth, descriptionWidth, std::max(10, rest - descriptionWidth)};
    const char* headers[4] = {kColumnStep, kColumnName, kColumnDescription, kColumnStatus};
    attron(A_UNDERLINE | A_BOLD);
    DrawColumns(9, headers, widths);
    attroff(A_UNDERLINE | A_BOLD);
    const std::vector<ReportRow>& rows = dlg_->rows();
    // Only the last LINES - 12 rows are shown so the newest steps stay in view: with 24 lines and
    // 20 rows, rows 8 to 19 are drawn.
    const int first = std::max(0, static_cast<int>(rows.size()) - (LINES - 12));
    int y = 10;
    for (std::size_t i = static_cast<std::size_t>(first); i < rows.size() && y < LINES - 1; ++i, ++y) {
      const char* texts[4] = {rows[i].columns[0].c_str(), rows[i].columns[1].c_str(),
                              rows[i].columns[2].c_str(), rows[i].columns[3].c_str()};
      attron(COLOR_PAIR(PairOf(rows[i].colour)));
      // The line is first filled in the row's pair so its white ground spans the full width, not
      // only the text.
      mvhline(y, 0, ' ', width);
      DrawColumns(y, texts, widths);
      attroff(COLOR_PAIR(PairOf(rows[i].colour)));
    }
    attron(A_DIM);
    Put(LINES - 1, 1, "Enter: button   1/2: network   a: about   d: details   q: close", width - 2);
    attroff(A_DIM);
    refresh();
  }

 private:
  // Columns start at x = 1, with one blank column between neighbours.
  void DrawColumns(int y, const char* const texts[4], const int widths[4]) {
    int x = 1;
    for (int column = 0; column < 4; ++column) {
      Put(y, x, texts[column], widths[column]);
      x += widths[column] + 1;
    }
  }

  // Writes GBK text at (y, x), cut to width columns; control characters
  // (the CR a description may end with) are left out.
  void Put(int y, int x, std::string_view gbk, int width) {
    // Rows off the screen and zero or negative widths draw nothing.
    if (width <= 0 || y < 0 || y >= LINES) return;
    const std::string text = TerminalText(gbk, utf8_);
    std::string fitted;
    int used = 0;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t bytes = 1;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == 0x7F) {
        ++i;
        continue;
      }
      const int w = CharWidth(text, i, utf8_, &bytes);
      // The text stops at the first character that does not fit whole, so a wide character is
      // never split.
      if (used + w > width) break;
      fitted.append(text, i, bytes);
      used += w;
      i += bytes;
    }
    mvaddstr(y, x, fitted.c_str());
  }

  void Box(std::string_view text, std::string_view title, const char* footer) {
    // Centred with the list visible around it when there is room; else the
    // whole width, so that no cut-off piece of a row shows at its sides.
    const int boxWidth = COLS >= 76 + 2 * 8 ? 76 : COLS;
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The CR of a CR LF line end, as DetailsText writes, is cut before wrapping.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      WrapGbk(line, boxWidth - 4, &lines);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // Height is the lines plus border, two blank rows, the footer row and the bottom border; past
    // LINES - 2 the box is capped and lines beyond boxHeight - 4 are dropped.
    const int boxHeight = std::min(LINES - 2, static_cast<int>(lines.size()) + 5);
    const int top = (LINES - boxHeight) / 2;
    const int left = (COLS - boxWidth) / 2;
    attron(COLOR_PAIR(kPairBox));
    for (int row = 0; row < boxHeight; ++row) mvhline(top + row, left, ' ', boxWidth);
    mvhline(top, left, ACS_HLINE, boxWidth);
    mvhline(top + boxHeight - 1, left, ACS_HLINE, boxWidth);
    attron(A_BOLD);
    // The title is written over the top border line.
    Put(top, left + 2, std::string(" ") + std::string(title) + " ", boxWidth - 4);
    attroff(A_BOLD);
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < boxHeight - 4; ++i) {
      Put(top + 1 + static_cast<int>(i), left + 2, lines[i], boxWidth - 4);
    }
    attron(A_REVERSE);
    Put(top + boxHeight - 2, left + 2, footer, boxWidth - 4);
    attroff(A_REVERSE);
    attroff(COLOR_PAIR(kPairBox));
    refresh();
  }

  bool utf8_;
  CServerUpdateDlg* dlg_ = nullptr;
};

void InitColours() {
  if (!has_colors()) return;
  start_color();
  // Colour 8 exists only when there are 16 colours or more; otherwise grey falls back to black.
  const short grey = COLORS >= 16 ? 8 : COLOR_BLACK;
  init_pair(kPairDefault, COLOR_BLACK, COLOR_WHITE);
  init_pair(kPairGreen, COLOR_GREEN, COLOR_WHITE);
  init_pair(kPairGrey, grey, COLOR_WHITE);
  // Cyan and yellow are the nearest of the eight basic curses colours to the steel blue and olive
  // rows.
  init_pair(kPairSteelBlue, COLOR_CYAN, COLOR_WHITE);
  init_pair(kPairBlue, COLOR_BLUE, COLOR_WHITE);
  init_pair(kPairPurple, COLOR_MAGENTA, COLOR_WHITE);
  init_pair(kPairRed, COLOR_RED, COLOR_WHITE);
  init_pair(kPairOlive, COLOR_YELLOW, COLOR_WHITE);
  init_pair(kPairTitle, COLOR_WHITE, COLOR_BLUE);
  init_pair(kPairBox, COLOR_BLACK, COLOR_CYAN);
}

}  // namespace

int RunTerminalWindow(UpdaterOptions options, bool utf8) {
  initscr();
  // cbreak, noecho and keypad deliver single keys, unechoed, with Enter and resize as KEY_ codes.
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  InitColours();
  int exitCode = kExitDone;
  {
    // The block ends the dialog, then the window, before endwin leaves curses mode.
    TerminalWindow window(utf8);
    CServerUpdateDlg dlg(std::move(options), &window);
    window.Attach(&dlg);
    // The frame is drawn before OnInitDialog so its checks, which report through Changed, appear
    // as they run.
    window.Draw();
    dlg.OnInitDialog();
    // getch returns ERR after 100 ms without a key, so queued messages wait at most that long.
    timeout(100);
    while (dlg.stage() != Stage::kQuit) {
      WindowMessage message;
      while (dlg.queue().Take(&message, 0)) dlg.HandleMessage(message);
      const int key = getch();
      // With no key the loop goes round without its own redraw.
      if (key == ERR) continue;
      switch (key) {
        case '\n':
        case '\r':
        case KEY_ENTER:
        case ' ':
          dlg.OnStartButton();
          break;
        case '1':
        case '2':
          // The radio buttons can be changed until the run is confirmed.
          if (dlg.stage() == Stage::kReady || dlg.stage() == Stage::kWaitingList) {
            // '1' gives choice 0 and '2' choice 1.
            dlg.SetNetworkChoice(key - '1');
          }
          break;
        case 'a':
        case 'A':
          window.About();
          break;
        case 'd':
        case 'D':
          window.Details();
          break;
        case 'q':
        case 'Q':
        case kKeyEscape:
          // A refused close leaves the stage unchanged and the loop goes on.
          dlg.OnClose();
          break;
        // The redraw after the switch picks up the new COLS and LINES.
        case KEY_RESIZE:
          break;
        default:
          break;
      }
      window.Draw();
    }
    // The exit code uses the stage the dialog quit from and the warning count.
    exitCode = ExitCodeFor(dlg.outcome(), dlg.warnings());
  }
  endwin();
  return exitCode;
}

}  // namespace updater
