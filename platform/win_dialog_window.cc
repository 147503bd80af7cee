/*
 * Shows the agent's main dialog on Windows from a resource template, through the wide API, with
 * every text converted from GBK by Wide. Run blocks in the modal dialog loop. On WM_INITDIALOG,
 * MainProc keeps the object in DWLP_USER, Initialise fills in the texts, system menu, list columns
 * and progress range, and MainProc then passes each clicked button, close request and posted
 * message to the DialogEvents. The other methods reach the dialog through window_, which is set at
 * initialisation and cleared when Run returns, so the control setters do nothing outside that
 * span. SetRows keeps rows_ equal to what the list shows, and CustomDraw takes each row's colour
 * from it.
 */
#include "platform/dialog_window.h"

#include "platform/win_common.h"

#include <commctrl.h>

#include <atomic>

namespace platform {
namespace {

// Resource and control ids of the dialog templates (win_dialog_window.rc).
constexpr int kMainDialog = 102;
constexpr int kAboutDialog = 100;
constexpr int kButton = 1001;
constexpr int kList = 1002;
constexpr int kProgress = 1003;
constexpr int kStatus = 1004;
constexpr int kChoice0 = 1005;
constexpr int kChoice1 = 1006;
constexpr int kLabel = 1007;
constexpr int kAboutText = 1101;
constexpr UINT kAboutCommand = 0x0010;  // the system menu item's command

// The texts are GBK whatever the machine's own code page is; the wide API
// shows them right on every system locale.
std::wstring Wide(std::string_view gbk) {
  if (gbk.empty()) return {};
  // The first call only counts the UTF-16 units, and the second fills them in; one two-byte GBK
  // character gives n = 1. A count of zero or less leaves the result empty.
  const int n = MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), wide.data(), n);
  }
  return wide;
}

COLORREF ToColorRef(std::uint32_t rgb) {
  // rgb is packed as 0xRRGGBB, while COLORREF keeps red in its low byte; 0xFF8000 becomes RGB(255,
  // 128, 0).
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

class WinDialogWindow : public DialogWindow {
 public:
  explicit WinDialogWindow(DialogTexts texts) : texts_(std::move(texts)) {}

  bool Run(DialogEvents* events) override {
    // The list view and progress bar classes must be registered before the template that contains
    // them is created.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    events_ = events;
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kMainDialog),
                                           nullptr, &WinDialogWindow::MainProc,
                                           reinterpret_cast<LPARAM>(this));
    // Once the dialog is gone, Close, Post and the setters find no window and return.
    window_.store(nullptr);
    // DialogBoxParamW returns -1 only when the dialog could not be created; an EndDialog result of
    // 0 counts as success.
    return result != -1;
  }

  void Close() override {
    // EndDialog ends the modal loop, so Run returns after the current message.
    if (HWND window = window_.load()) EndDialog(window, 0);
  }

  void SetRows(const std::vector<DialogRow>& rows) override {
    HWND list = Item(kList);
    if (list == nullptr) return;
    // Rows are matched by index with the previous call's rows: rows past the old count are
    // inserted, the others are updated only in the cells that differ.
    const std::size_t shown = rows_.size();
    bool added = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i >= shown) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        std::wstring first = Wide(rows[i].columns[0]);
        item.pszText = first.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Every row is taken to have four columns, matching the four list columns made in
        // Initialise.
        for (int column = 1; column < 4; ++column) SetCell(list, i, column, rows[i].columns[column]);
        added = true;
        continue;
      }
      if (rows[i] == rows_[i]) continue;
      for (int column = 0; column < 4; ++column) {
        if (rows[i].columns[column] != rows_[i].columns[column]) {
          SetCell(list, i, column, rows[i].columns[column]);
        }
      }
      if (rows[i].textColour != rows_[i].textColour) {
        // LVM_REDRAWITEMS only invalidates the row. The repaint at UpdateWindow below runs after
        // rows_ holds the new colours, which CustomDraw reads.
        SendMessageW(list, LVM_REDRAWITEMS, i, i);
      }
    }
    // Rows are deleted from the end so the lower indices stay valid; with 5 shown and 3 wanted,
    // rows 4 and then 3 go.
    for (std::size_t i = shown; i > rows.size(); --i) SendMessageW(list, LVM_DELETEITEM, i - 1, 0);
    rows_ = rows;
    // The list scrolls to the last row only when rows were added.
    if (added) SendMessageW(list, LVM_ENSUREVISIBLE, rows.size() - 1, FALSE);
    UpdateWindow(list);
  }

  void SetStatusLine(std::string_view text) override { SetText(kStatus, text); }

  void SetProgress(int percent) override {
    if (HWND bar = Item(kProgress)) SendMessageW(bar, PBM_SETPOS, percent, 0);
  }

  void SetButton(std::string_view text, bool enabled) override {
    SetText(kButton, text);
    if (HWND button = Item(kButton)) EnableWindow(button, enabled);
  }

  void SetNetworkChoice(int choice, bool enabled) override {
    HWND window = window_.load();
    if (window == nullptr) return;
    // A choice of 1 checks the second button, and any other value checks the first.
    CheckRadioButton(window, kChoice0, kChoice1, choice == 1 ? kChoice1 : kChoice0);
    EnableWindow(GetDlgItem(window, kChoice0), enabled);
    EnableWindow(GetDlgItem(window, kChoice1), enabled);
  }

  void ShowMessage(std::string_view text, std::string_view title, DialogIcon icon) override {
    // Any icon other than stop or information shows no icon.
    const UINT style = icon == DialogIcon::kStop          ? MB_ICONSTOP
                       : icon == DialogIcon::kInformation ? MB_ICONINFORMATION
                                                          : 0;
    // When the dialog is not open, the owner is null and the box stands alone.
    MessageBoxW(window_.load(), Wide(text).c_str(), Wide(title).c_str(), MB_OK | style);
  }

  bool AskYesNo(std::string_view text, std::string_view title) override {
    return MessageBoxW(window_.load(), Wide(text).c_str(), Wide(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  void PlayTones(const std::vector<std::pair<int, int>>& tones) override {
    // Each pair is a frequency in hertz and a length in milliseconds. Beep blocks for that length.
    for (const auto& [hertz, milliseconds] : tones) {
      // A server without a speaker (or a sound driver) cannot play a tone:
      // the default sound says the same.
      if (!::Beep(static_cast<DWORD>(hertz), static_cast<DWORD>(milliseconds))) {
        MessageBeep(MB_OK);
        // The sleep keeps the fallback sequence as long as the tones would have been.
        Sleep(static_cast<DWORD>(milliseconds));
      }
    }
  }

  void Post(int id, std::intptr_t wParam, std::intptr_t lParam) override {
    if (HWND window = window_.load()) {
      // PostMessageW does not wait. MainProc passes on only ids from WM_USER up to 0x7FFF, as
      // OnPosted on the dialog's own thread.
      PostMessageW(window, static_cast<UINT>(id), static_cast<WPARAM>(wParam), lParam);
    }
  }

 private:
  HWND Item(int id) const {
    HWND window = window_.load();
    return window != nullptr ? GetDlgItem(window, id) : nullptr;
  }

  void SetText(int id, std::string_view text) {
    if (HWND item = Item(id)) SetWindowTextW(item, Wide(text).c_str());
  }

  static void SetCell(HWND list, std::size_t row, int column, std::string_view text) {
    std::wstring wide = Wide(text);
    LVITEMW item{};
    // Column 0 is the item's own text; columns 1 to 3 are its subitems.
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  }

  void Initialise(HWND window) {
    // window_ is set first because SetText and Item look the controls up through it.
    window_.store(window);
    SetWindowTextW(window, Wide(texts_.title).c_str());
    SetText(kChoice0, texts_.choice0);
    SetText(kChoice1, texts_.choice1);
    SetText(kButton, texts_.button);
    SetText(kLabel, texts_.label);
    // The button stays disabled until SetButton enables it.
    EnableWindow(Item(kButton), FALSE);
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, kAboutCommand, Wide(texts_.aboutMenu).c_str());
    }
    HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    HWND list = Item(kList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int column = 0; column < 4; ++column) {
      std::wstring header = Wide(texts_.columns[column]);
      LVCOLUMNW info{};
      info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      info.cx = texts_.columnWidths[column];
      info.pszText = header.data();
      info.iSubItem = column;
      SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
    }
    // A 0 to 100 range lets SetProgress take a percentage directly.
    SendMessageW(Item(kProgress), PBM_SETRANGE32, 0, 100);
    SendMessageW(Item(kProgress), PBM_SETPOS, 0, 0);
  }

  // The rows in their own text colours on white; a selected row keeps the
  // system's highlight colours.
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw) {
    // Asking for item notifications at the prepaint stage is what brings the CDDS_ITEMPREPAINT
    // calls for each row.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      const std::size_t row = draw->nmcd.dwItemSpec;
      const bool selected =
          SendMessageW(draw->nmcd.hdr.hwndFrom, LVM_GETITEMSTATE, row, LVIS_SELECTED) != 0;
      // Rows past rows_ keep the list's default colours.
      if (row < rows_.size() && !selected) {
        draw->clrText = ToColorRef(rows_[row].textColour);
        draw->clrTextBk = RGB(255, 255, 255);
      }
    }
    return CDRF_DODEFAULT;
  }

  static INT_PTR CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<WinDialogWindow*>(lParam);
      // lParam is the object passed to DialogBoxParamW. Messages that come before WM_INITDIALOG
      // find no object and get the default handling.
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      self->Initialise(window);
      // OnInit runs after Initialise, so the handler can already use the controls.
      self->events_->OnInit();
      return TRUE;
    }
    auto* self = reinterpret_cast<WinDialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    // 0x8000 is WM_APP, so only the WM_USER range counts as posted events.
    if (message >= WM_USER && message < 0x8000) {
      self->events_->OnPosted(static_cast<int>(message), static_cast<std::intptr_t>(wParam), lParam);
      return TRUE;
    }
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED) return FALSE;
        switch (LOWORD(wParam)) {
          case kButton:
            self->events_->OnButton();
            return TRUE;
          case kChoice0:
          case kChoice1:
            self->events_->OnNetworkChoice(LOWORD(wParam) == kChoice1 ? 1 : 0);
            return TRUE;
          // Escape arrives as IDCANCEL. Like WM_CLOSE, it only asks the events, so the dialog ends
          // only when Close is called.
          case IDCANCEL:
            self->events_->OnCloseRequest();
            return TRUE;
          default:
            return FALSE;
        }
      case WM_CLOSE:
        self->events_->OnCloseRequest();
        return TRUE;
      case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so the command is compared after
        // masking them off.
        if ((wParam & 0xFFF0) != kAboutCommand) return FALSE;
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAboutDialog), window,
                        &WinDialogWindow::AboutProc, reinterpret_cast<LPARAM>(self));
        return TRUE;
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == kList && header->code == NM_DBLCLK) {
          self->events_->OnListActivated();
          return TRUE;
        }
        if (header->idFrom != kList || header->code != NM_CUSTOMDRAW) return FALSE;
        // A dialog procedure hands a notification's result back through DWLP_MSGRESULT; its own
        // return value only says the message was handled.
        SetWindowLongPtrW(window, DWLP_MSGRESULT,
                          self->CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  static INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      // lParam is the main dialog's object, passed when the about box is opened from
      // WM_SYSCOMMAND.
      const auto* self = reinterpret_cast<const WinDialogWindow*>(lParam);
      SetWindowTextW(window, Wide(self->texts_.aboutTitle).c_str());
      SetDlgItemTextW(window, kAboutText, Wide(self->texts_.aboutText).c_str());
      return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      EndDialog(window, 0);
      return TRUE;
    }
    if (message == WM_CLOSE) {
      EndDialog(window, 0);
      return TRUE;
    }
    return FALSE;
  }

  DialogTexts texts_;
  DialogEvents* events_ = nullptr;
  std::atomic<HWND> window_{nullptr};
  std::vector<DialogRow> rows_;
};

}  // namespace

std::unique_ptr<DialogWindow> NewSystemDialogWindow(const DialogTexts& texts) {
  // The texts are copied into the window, so the caller's DialogTexts need not outlive it.
  return std::make_unique<WinDialogWindow>(texts);
}

}  // namespace platform
