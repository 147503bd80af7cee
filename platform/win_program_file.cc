/*
 * Replaces a file, such as a program's executable, by writing the new contents to a freshly
 * created temporary beside it and renaming that over the target, and removes temporaries that
 * earlier attempts left. Both entry points first resolve links, so the temporary lands in the real
 * file's folder and the rename replaces the real file rather than the link. Replace refuses
 * folders and files that cannot be opened for exclusive writing, flushes the temporary before the
 * move, and deletes it on any failure. RemoveLeftovers deletes only regular files whose names
 * IsProgramFileTemporary accepts. Default hands out one instance for the whole process.
 */
#include "platform/program_file.h"

#include "platform/win_common.h"

#include <random>
#include <vector>

namespace platform {
namespace {

// The default argument reads GetLastError when Failure is called, so it must be called before any
// other API call can change the error.
std::string Failure(const std::string& what, DWORD code = GetLastError()) {
  return what + ": " + WindowsErrorText(code);
}

// The file behind path's links: path itself when it is no link or does not
// exist yet. False (GetLastError set) when a link leads nowhere.
bool Resolve(const std::string& path, std::string* resolved) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // A path that does not exist yet, or is no reparse point, is returned unchanged.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    *resolved = path;
    return true;
  }
  // Access 0 with FILE_FLAG_BACKUP_SEMANTICS opens files and folders alike just to query them;
  // without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link to its final target.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buffer(MAX_PATH + 8);
  DWORD n = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  // When the buffer is too small the call returns the size needed including the terminator, so one
  // resize and retry is enough.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED);
  }
  // The error is saved before CloseHandle, which may change it, and restored for the caller's
  // Failure.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (n == 0 || n >= buffer.size()) {
    SetLastError(error);
    return false;
  }
  std::string final(buffer.data(), n);
  // "\\?\C:\..." for a drive path; a UNC path keeps its long form.
  if (final.compare(0, 4, "\\\\?\\") == 0 && final.compare(4, 4, "UNC\\") != 0) final.erase(0, 4);
  *resolved = final;
  return true;
}

// For example "C:\bin\agent.exe" gives folder "C:\bin" and name "agent.exe"; a path with no
// separator gives folder ".".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.find_last_of("\\/");
  *folder = slash == std::string::npos ? "." : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Minus 2 leaves out the terminating null: the 62 characters have indexes 0 to 61.
  std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
  std::string suffix;
  for (std::size_t i = 0; i < kProgramFileTemporaryRandom; ++i) suffix += kAlphabet[pick(device)];
  return suffix;
}

class WinProgramFiles : public ProgramFiles {
 public:
  bool Replace(std::string_view pathText, std::string_view data, std::string* error) override {
    const std::string given(pathText);
    std::string path;
    if (!Resolve(given, &path)) {
      *error = Failure(given);
      return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = path + ": not a regular file";
      return false;
    }
    // Share mode 0 with write access fails while a running program's image or any other open
    // handle holds the file, so the rename is never tried under it.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A program that still runs cannot be opened for writing: nothing is
      // replaced under it.
      HANDLE old = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (old == INVALID_HANDLE_VALUE) {
        *error = Failure(path);
        return false;
      }
      CloseHandle(old);
    }
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Up to 16 random names are tried; only a name collision leads to another try, and any other
    // error stops at once.
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
      temporary = path + std::string(kProgramFileTemporaryMark) + RandomSuffix();
      file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
      *error = Failure(temporary);
      return false;
    }
    bool ok = WriteAll(file, data) && FlushFileBuffers(file);
    if (!ok) *error = Failure(temporary);
    // A close failure counts only when the write succeeded, so the first error's message is the
    // one kept.
    if (!CloseHandle(file) && ok) {
      *error = Failure(temporary);
      ok = false;
    }
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      *error = Failure(path);
      ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
  }

  // Returns how many leftovers were deleted, 0 when the path cannot be resolved or nothing
  // matches.
  int RemoveLeftovers(std::string_view pathText) override {
    std::string path;
    if (!Resolve(std::string(pathText), &path)) return 0;
    std::string folder, name;
    SplitPath(path, &folder, &name);
    WIN32_FIND_DATAA entry;
    // The wildcard can match more than this program's temporaries, so each name is checked again
    // below.
    HANDLE find = FindFirstFileA((path + std::string(kProgramFileTemporaryMark) + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
      // Only a regular file itself: a link or a folder of that name stays.
      if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
          !IsProgramFileTemporary(entry.cFileName, name)) {
        continue;
      }
      // Find data holds bare names, so the folder is joined back on.
      if (DeleteFileA((folder + "\\" + entry.cFileName).c_str())) ++removed;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return removed;
  }
};

}  // namespace

ProgramFiles* ProgramFiles::Default() {
  static WinProgramFiles* files = new WinProgramFiles;  // lives for the whole process
  return files;
}

}  // namespace platform
