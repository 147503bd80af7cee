#include "platform/program_file.h"

#include "platform/win_common.h"

#include <vector>

namespace platform {
namespace {

// The path of the file behind path's links, or path itself when it cannot
// be opened (a new file).
std::string FinalPath(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::vector<char> buffer(MAX_PATH + 8);
  DWORD n = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  if (n == 0 || n >= buffer.size()) return path;
  std::string final(buffer.data(), n);
  // "\\?\C:\..." for a drive path; a UNC path keeps its long form.
  if (final.compare(0, 4, "\\\\?\\") == 0 && final.compare(4, 4, "UNC\\") != 0) final.erase(0, 4);
  return final;
}

bool WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::string Failure(const std::string& what) { return what + ": " + WindowsErrorText(GetLastError()); }

}  // namespace

bool ReplaceProgramFile(std::string_view pathText, std::string_view data, std::string* error) {
  const std::string path = FinalPath(std::string(pathText));
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = path + ": not a regular file";
    return false;
  }
  // A name of this process's own, created new, so that nothing else is ever
  // written through.
  const std::string temporary = path + ".qorvu-new" + std::to_string(GetCurrentProcessId());
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    DeleteFileA(temporary.c_str());  // left by a killed process of the same id
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = Failure(temporary);
    return false;
  }
  bool ok = WriteAll(file, data) && FlushFileBuffers(file);
  if (!ok) *error = Failure(temporary);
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

}  // namespace platform
