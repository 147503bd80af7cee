// Plays the administrator at QorvuServerUpdate.exe's window, from outside
// the program, as a test under Wine does: starts the program, waits for its
// status line, reads the report list through the list-view's own messages,
// presses its button and radio buttons, answers its message boxes and takes
// screenshots (PNG) of the window and any box over it.
//
//   dialog_driver PROGRAM SHOTS_FOLDER [PROGRAM_ARGS...] -- STEP...
//
// Steps, done in order (TEXT is UTF-8; @N gives a step N seconds instead of 60):
//   status=TEXT[@N]       wait until the status line begins with TEXT
//   row=TEXT[@N]          wait until a row's text ("a | b | c | d") contains TEXT
//   rows                  print every row: "row: a | b | c | d"
//   button                press the start / close button
//   button?               print "button: TEXT (enabled|disabled)"
//   choice=N              click radio button N (0 or 1)
//   box=TITLE[@N]         wait for a box titled TITLE, print "box: TITLE: TEXT"
//   answer=TITLE:ANSWER   press the box's ok, yes or no
//   shot=NAME             the screenshot SHOTS_FOLDER/NAME.png (the program's
//                         visible windows)
//   details               double-click the list (the rows' details)
//   about                 the system menu's about item
//   close                 ask the window to close
//   exit[@N]              wait for the program to end: "exit: STATUS"
// Exit status 0 when every step was done, 1 when one timed out (the rest are
// skipped), 2 for a bad command line.
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The window's title (the program's own).
const wchar_t kTitle[] = L"Qorvu 服务器升级程序(V4.0)--升级时请不要强制终止程序！";
constexpr int kButton = 1001, kList = 1002, kStatus = 1004, kChoice0 = 1005, kChoice1 = 1006;

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct Program {
  PROCESS_INFORMATION process{};
  HWND main = nullptr;
  std::string shots;
};

struct Found {
  DWORD pid;
  std::wstring title;  // empty: any dialog other than the main window
  HWND window = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != found->pid || !IsWindowVisible(window) || ClassOf(window) != L"#32770") return TRUE;
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (title == found->title) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindBox(const Program& program, const std::wstring& title) {
  Found found{program.process.dwProcessId, title};
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// The longest static text of a box: its message.
BOOL CALLBACK LongestStatic(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::wstring*>(param);
  if (ClassOf(child) != L"Static") return TRUE;
  const std::wstring own = TextOf(child);
  if (own.size() > text->size()) *text = own;
  return TRUE;
}

bool Ended(const Program& program) {
  return WaitForSingleObject(program.process.hProcess, 0) == WAIT_OBJECT_0;
}

// Polls until done returns true, the program ends or seconds pass.
template <typename Done>
bool WaitFor(const Program& program, int seconds, Done done) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < end) {
    if (done()) return true;
    if (Ended(program)) return done();
    Sleep(100);
  }
  return false;
}

// The list's rows, read in the program's own memory: the item and its text
// buffer live there, the list-view fills them.
std::vector<std::string> Rows(const Program& program) {
  std::vector<std::string> rows;
  HWND list = GetDlgItem(program.main, kList);
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr SIZE_T kChars = 1024;
  const SIZE_T size = sizeof(LVITEMW) + kChars * sizeof(wchar_t);
  char* remote = static_cast<char*>(
      VirtualAllocEx(program.process.hProcess, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (remote == nullptr) return rows;
  for (int i = 0; i < count; ++i) {
    std::string row;
    for (int column = 0; column < 4; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = kChars;
      item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
      WriteProcessMemory(program.process.hProcess, remote, &item, sizeof(item), nullptr);
      const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote));
      std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
      if (n > 0) {
        ReadProcessMemory(program.process.hProcess, remote + sizeof(LVITEMW), text.data(),
                          text.size() * sizeof(wchar_t), nullptr);
      }
      if (column > 0) row += " | ";
      row += Utf8(text);
    }
    rows.push_back(row);
  }
  VirtualFreeEx(program.process.hProcess, remote, 0, MEM_RELEASE);
  return rows;
}

void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  PutBigEndian(png, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The screen's pixels in the rectangle, as an RGB PNG file.
bool Screenshot(const RECT& area, const std::string& path) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  GdiFlush();
  const int stride = (width * 3 + 3) & ~3;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    const unsigned char* line = static_cast<const unsigned char*>(bits) + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      raw += static_cast<char>(line[x * 3 + 2]);
      raw += static_cast<char>(line[x * 3 + 1]);
      raw += static_cast<char>(line[x * 3]);
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && ok;
}

struct BoxArea {
  DWORD pid;
  RECT area;
};

BOOL CALLBACK AddOwnWindows(HWND window, LPARAM param) {
  auto* box = reinterpret_cast<BoxArea*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != box->pid || !IsWindowVisible(window)) return TRUE;
  RECT rect;
  GetWindowRect(window, &rect);
  UnionRect(&box->area, &box->area, &rect);
  return TRUE;
}

void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool Step(Program& program, const std::string& step) {
  std::string name = step, value;
  int seconds = 60;
  if (const std::size_t at = name.rfind('@'); at != std::string::npos) {
    seconds = std::atoi(name.c_str() + at + 1);
    name.resize(at);
  }
  if (const std::size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  if (name == "status") {
    const std::wstring wanted = Wide(value);
    std::wstring last;
    const bool ok = WaitFor(program, seconds, [&] {
      last = TextOf(GetDlgItem(program.main, kStatus));
      return last.compare(0, wanted.size(), wanted) == 0;
    });
    if (!ok) Say("status was: " + Utf8(last));
    return ok;
  }
  if (name == "row") {
    return WaitFor(program, seconds, [&] {
      for (const std::string& row : Rows(program)) {
        if (row.find(value) != std::string::npos) return true;
      }
      return false;
    });
  }
  if (name == "rows") {
    for (const std::string& row : Rows(program)) Say("row: " + row);
    return true;
  }
  if (name == "button") {
    Click(program.main, kButton);
    return true;
  }
  if (name == "button?") {
    HWND button = GetDlgItem(program.main, kButton);
    Say("button: " + Utf8(TextOf(button)) + (IsWindowEnabled(button) ? " (enabled)" : " (disabled)"));
    return true;
  }
  if (name == "choice") {
    SendMessageW(GetDlgItem(program.main, value == "1" ? kChoice1 : kChoice0), BM_CLICK, 0, 0);
    return true;
  }
  if (name == "box") {
    const std::wstring title = Wide(value);
    HWND box = nullptr;
    if (!WaitFor(program, seconds, [&] { return (box = FindBox(program, title)) != nullptr; })) return false;
    Sleep(300);  // drawn
    std::wstring text;
    EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
    Say("box: " + value + ": " + Utf8(text));
    return true;
  }
  if (name == "answer") {
    const std::size_t colon = value.rfind(':');
    const std::string answer = colon == std::string::npos ? "ok" : value.substr(colon + 1);
    HWND box = FindBox(program, Wide(value.substr(0, colon)));
    if (box == nullptr) return false;
    Click(box, answer == "yes" ? IDYES : answer == "no" ? IDNO : IDOK);
    return true;
  }
  if (name == "shot") {
    Sleep(500);  // the last changes drawn
    BoxArea box{program.process.dwProcessId, {}};
    if (program.main != nullptr) GetWindowRect(program.main, &box.area);
    EnumWindows(AddOwnWindows, reinterpret_cast<LPARAM>(&box));
    const std::string path = program.shots + "\\" + value + ".png";
    const bool ok = Screenshot(box.area, path);
    Say("shot: " + value + (ok ? "" : " FAILED"));
    return ok;
  }
  if (name == "details") {
    // A double click on the list's first row.
    HWND list = GetDlgItem(program.main, kList);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(40, 30));
    PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(40, 30));
    return true;
  }
  if (name == "about") {
    PostMessageW(program.main, WM_SYSCOMMAND, 0x0010, 0);
    return true;
  }
  if (name == "close") {
    PostMessageW(program.main, WM_CLOSE, 0, 0);
    return true;
  }
  if (name == "exit") {
    if (WaitForSingleObject(program.process.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
      return false;
    }
    DWORD status = 0;
    GetExitCodeProcess(program.process.hProcess, &status);
    Say("exit: " + std::to_string(status));
    return true;
  }
  Say("unknown step " + step);
  return false;
}

}  // namespace

int main() {
  // The arguments as UTF-8 from the wide command line: the ANSI one loses
  // every character outside the machine's code page.
  int argc = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int a = 0; a < argc; ++a) args.push_back(Utf8(wide[a]));
  LocalFree(wide);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  if (argc < 4) {
    std::fprintf(stderr, "usage: dialog_driver PROGRAM SHOTS_FOLDER [ARGS...] -- STEP...\n");
    return 2;
  }
  Program program;
  program.shots = argv[2];
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) commandLine += std::string(" ") + argv[i];
  if (i == argc) {
    std::fprintf(stderr, "dialog_driver: no steps after --\n");
    return 2;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::wstring line = Wide(commandLine);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &program.process)) {
    std::fprintf(stderr, "dialog_driver: cannot start %s (%lu)\n", argv[1], GetLastError());
    return 2;
  }
  int status = 0;
  for (++i; i < argc; ++i) {
    const std::string step = argv[i];
    // The window appears once its checks are done; boxes may come before.
    const bool needsWindow = step.rfind("exit", 0) != 0 && step.rfind("box=", 0) != 0 &&
                             step.rfind("answer=", 0) != 0 && step.rfind("shot=", 0) != 0;
    const bool shown = !needsWindow || program.main != nullptr || WaitFor(program, 60, [&] {
      return (program.main = FindBox(program, kTitle)) != nullptr;
    });
    if (!shown || !Step(program, step)) {
      Say("step failed: " + step);
      status = 1;
      break;
    }
  }
  if (status != 0) TerminateProcess(program.process.hProcess, 99);
  CloseHandle(program.process.hThread);
  CloseHandle(program.process.hProcess);
  return status;
}
