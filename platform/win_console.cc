// The console of the agent's debug runs on Windows: console control events
// (Ctrl+C, Ctrl+Break, close, log-off, shutdown) and, for a run without a
// console, a hidden window that hears the end of the session.
#include "platform/win_common.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace platform {
namespace {

// The one watch of the process; the console's handler runs on a thread the
// system creates for each event and reaches it here.
std::mutex g_watchMutex;
std::function<void(int)> g_onSignal;
StopSignalSet g_set = StopSignalSet::kInterrupt;

BOOL WINAPI ConsoleEvent(DWORD event) {
  int signal = 0;
  std::function<void(int)> call;
  {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (!g_onSignal) return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
      signal = SIGINT;
    } else if (g_set == StopSignalSet::kFaceless &&
               (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)) {
      signal = SIGTERM;  // a log-off (CTRL_LOGOFF_EVENT) does not end the run
    } else {
      return FALSE;
    }
    call = g_onSignal;  // called outside the lock: the stop it starts may take long
  }
  call(signal);
  return TRUE;
}

constexpr const char* kFacelessClass = "RRL__FacelessWndProc_";

LRESULT CALLBACK FacelessWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The end of the system's session (flags 0) ends the run; a log-off
  // (nonzero flags) does not.
  if ((message == WM_QUERYENDSESSION || message == WM_ENDSESSION) && lParam == 0) {
    if (message == WM_ENDSESSION && wParam == FALSE) return 0;
    std::function<void(int)> call;
    {
      std::lock_guard<std::mutex> lock(g_watchMutex);
      call = g_onSignal;
    }
    DestroyWindow(window);
    if (call) call(SIGTERM);
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class WindowsSignalWatch : public SignalWatch {
 public:
  explicit WindowsSignalWatch(bool faceless) {
    SetConsoleCtrlHandler(ConsoleEvent, TRUE);
    if (faceless) window_ = std::thread([this] { WindowLoop(); });
  }
  ~WindowsSignalWatch() override {
    SetConsoleCtrlHandler(ConsoleEvent, FALSE);
    if (window_.joinable()) {
      PostThreadMessageA(threadId_.load(), WM_QUIT, 0, 0);
      window_.join();
    }
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_onSignal = nullptr;
  }
  WindowsSignalWatch(const WindowsSignalWatch&) = delete;
  WindowsSignalWatch& operator=(const WindowsSignalWatch&) = delete;

  // Waits until the window's thread can take messages.
  void WaitReady() {
    while (window_.joinable() && !ready_.load()) Sleep(1);
  }

 private:
  void WindowLoop() {
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue
    threadId_.store(GetCurrentThreadId());
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FacelessWndProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kFacelessClass;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA(kFacelessClass, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    ready_.store(true);
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  }

  std::thread window_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<bool> ready_{false};
};

class WindowsConsole : public Console {
 public:
  void Open() override {
    // The texts the agent shows are UTF-8.
    if (GetConsoleWindow() == nullptr) AllocConsole();
    SetConsoleOutputCP(CP_UTF8);
  }

  void Write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void WriteError(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  void Detach() override {
    std::fflush(nullptr);
    std::freopen("NUL", "r", stdin);
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
    FreeConsole();
  }

  std::unique_ptr<SignalWatch> WatchStopSignals(StopSignalSet set,
                                                std::function<void(int)> onSignal) override {
    {
      std::lock_guard<std::mutex> lock(g_watchMutex);
      if (g_onSignal) return nullptr;  // one watch at a time
      g_onSignal = std::move(onSignal);
      g_set = set;
    }
    auto watch = std::make_unique<WindowsSignalWatch>(set == StopSignalSet::kFaceless);
    watch->WaitReady();
    return watch;
  }
};

}  // namespace

SecretInput ReadSecretLine(std::string_view prompt, std::string* line) {
  line->clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    return SecretInput::kNotTerminal;
  }
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  if (!SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                 ENABLE_LINE_INPUT)) {
    return SecretInput::kNotTerminal;
  }
  SecretInput result = SecretInput::kEnded;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) break;
    if (c == '\r') continue;
    if (c == '\n') {
      result = SecretInput::kRead;
      break;
    }
    line->push_back(c);
  }
  SetConsoleMode(input, mode);
  std::fputs("\n", stderr);  // the typed line end was not shown
  if (result != SecretInput::kRead) line->clear();
  return result;
}

std::unique_ptr<Console> NewSystemConsole() { return std::make_unique<WindowsConsole>(); }

namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool StandardOutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool StandardStreamsAreTerminal() { return IsConsole(STD_INPUT_HANDLE) && StandardOutputIsTerminal(); }

bool TerminalWantsUtf8() { return true; }

namespace {

bool LeadsSomewhere(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void AttachParentConsole() {
  // Output redirected to a file or a pipe stays where it goes.
  const bool out = LeadsSomewhere(STD_OUTPUT_HANDLE);
  const bool err = LeadsSomewhere(STD_ERROR_HANDLE);
  if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  SetConsoleOutputCP(CP_UTF8);
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace platform
