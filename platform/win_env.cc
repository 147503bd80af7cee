// The Windows clock, program path and files behind platform::Env.
#include "platform/win_common.h"

#include <ctime>
#include <functional>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

std::int64_t ToEpochSeconds(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                time.dwLowDateTime);
  return (ticks - kEpochOffset) / 10000000LL;
}

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class WinAppendFile : public AppendFile {
 public:
  explicit WinAppendFile(HANDLE file) : file_(file) {}
  bool Append(std::string_view data) override { return WriteAll(file_.get(), data); }

 private:
  HandleCloser file_;
};

// A link (a reparse point) is never followed into where it points: the agent
// writes only into its own folder.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT;

bool IsPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

class WinEnv : public Env {
 public:
  std::int64_t WallSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  LocalTime LocalNow() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
  }

  LocalTime ToLocal(std::int64_t seconds) override {
    const __time64_t t = static_cast<__time64_t>(seconds);
    std::tm tm{};
    if (_localtime64_s(&tm, &t) != 0) return LocalTime{};
    return LocalTimeFromTm(tm);
  }

  std::uint64_t TickCount() override { return GetTickCount64(); }

  std::string ProgramPath() override {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
  }

  bool Exists(std::string_view path) override {
    return GetFileAttributesA(std::string(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool CreateFolder(std::string_view path) override {
    return CreateDirectoryA(std::string(path).c_str(), nullptr) != 0;
  }

  bool ListFolder(std::string_view path, std::vector<FolderEntry>* entries) override {
    entries->clear();
    const std::string pattern = std::string(path) + kPathSeparator + "*";
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const std::string_view name = data.cFileName;
      if (name == "." || name == "..") continue;
      FolderEntry e;
      e.name = std::string(name);
      e.statusKnown = true;
      e.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      e.isRegular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                              FILE_ATTRIBUTE_REPARSE_POINT |
                                              FILE_ATTRIBUTE_DEVICE)) == 0;
      e.modified = ToEpochSeconds(data.ftLastWriteTime);
      entries->push_back(std::move(e));
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
  }

  bool PreparePrivateFolder(std::string_view path, bool create, std::string_view,
                            std::string* why) override {
    // Who may use the folder is its access list, which the folder inherits
    // from the program folder an administrator set up; a link (a reparse
    // point) in its place is refused, as on Linux.
    const std::string folder(path);
    DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && create) {
      if (!CreateDirectoryA(folder.c_str(), nullptr)) {
        *why = folder + ": " + WindowsErrorText(GetLastError());
        return false;
      }
      attributes = GetFileAttributesA(folder.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      *why = folder + ": " + WindowsErrorText(GetLastError());
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *why = folder + " is a link or no folder";
      return false;
    }
    return true;
  }

  bool DeleteFile(std::string_view path) override {
    return DeleteFileA(std::string(path).c_str()) != 0;
  }

  bool DeleteFilesIn(std::string_view folder,
                     const std::function<bool(const FolderEntry&)>& doomed) override {
    const DWORD attributes = GetFileAttributesA(std::string(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return false;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, &entries)) return false;
    for (const FolderEntry& entry : entries) {
      // Only the folder's own regular files: DeleteFileA removes a link
      // itself, never what it points to, and links are not regular here.
      if (!entry.isRegular || !doomed(entry)) continue;
      DeleteFileA((std::string(folder) + kPathSeparator + entry.name).c_str());
    }
    return true;
  }

  std::unique_ptr<AppendFile> OpenAppend(std::string_view path) override {
    HANDLE file = CreateFileA(std::string(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (!IsPlainFile(file)) {
      CloseHandle(file);
      return nullptr;
    }
    return std::make_unique<WinAppendFile>(file);
  }

  bool ReadFile(std::string_view path, std::size_t maxBytes, std::string* data) override {
    data->clear();
    HandleCloser file(CreateFileA(std::string(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK) {
      return false;  // only files on a disk: a pipe or a device is no configuration
    }
    char buffer[8192];
    while (data->size() < maxBytes) {
      const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, maxBytes - data->size()));
      DWORD got = 0;
      if (!::ReadFile(file.get(), buffer, want, &got, nullptr)) return false;
      if (got == 0) break;
      data->append(buffer, got);
    }
    return true;
  }

  bool ReplaceFile(std::string_view path, std::string_view data) override {
    const std::string target(path);
    // A name of this process's own, created new: an existing file (or a link
    // someone placed there) is never written through.
    const std::string fresh = target + ".new" + std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
      // Left by a killed process of the same id: taken away (a link there
      // goes, never what it points to), so replacing does not fail for good.
      DeleteFileA(fresh.c_str());
      file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, data) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (ok) {
      ok = MoveFileExA(fresh.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) DeleteFileA(fresh.c_str());
    return ok;
  }
};

}  // namespace

Env* Env::Default() {
  static WinEnv* env = new WinEnv;  // lives for the whole process
  return env;
}


}  // namespace platform
