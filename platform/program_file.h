// Replacing the program file of a service with a new build, as the update
// program does once the service is stopped. One side per system:
// posix_program_file.cc (Linux); the Windows side implements the same
// contract with Win32 calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What marks a temporary file of a replacement: the name of the file being
// replaced, this mark and six characters from [A-Za-z0-9] chosen at random
// ("CSTessaly" -> "CSTessaly.qorvu-new-h4Kq9Z"). Nothing else the programs
// write is named so, which is what lets RemoveLeftovers delete such files
// without asking.
inline constexpr std::string_view kProgramFileTemporaryMark = ".qorvu-new-";
inline constexpr std::size_t kProgramFileTemporaryRandom = 6;

// Whether a folder entry's name is that of a temporary file of a
// replacement of the file called name.
inline bool IsProgramFileTemporary(std::string_view entry, std::string_view name) {
  const std::size_t prefix = name.size() + kProgramFileTemporaryMark.size();
  return entry.size() == prefix + kProgramFileTemporaryRandom && entry.substr(0, name.size()) == name &&
         entry.substr(name.size(), kProgramFileTemporaryMark.size()) == kProgramFileTemporaryMark;
}

class ProgramFiles {
 public:
  virtual ~ProgramFiles() = default;

  // The real machine's side. Never null, never freed.
  static ProgramFiles* Default();

  // Replaces the file at path with data so that no moment exists in which
  // a partly written program could be started:
  //   1. path is resolved: when it (or a folder on the way) is a symbolic
  //      link, the file the links finally lead to is the one replaced (POSIX:
  //      realpath; Windows: GetFinalPathNameByHandle on the opened target);
  //      the link stays as it was. A path that exists but is no regular
  //      file (a folder, a device) fails with "not a regular file".
  //   2. An existing target must be free to be written: Windows opens it for
  //      writing without sharing first, so a program still running fails
  //      here (ERROR_SHARING_VIOLATION, the old file untouched). POSIX has no
  //      such lock: the caller makes sure the service is stopped.
  //   3. A temporary file is created in the resolved file's folder under the
  //      name described at kProgramFileTemporaryMark, exclusively (never an
  //      existing file or link), readable by its owner only until it is done.
  //   4. data is written whole and flushed to the disk (fsync /
  //      FlushFileBuffers); on POSIX it takes the old file's mode and, when
  //      the caller may give it away, its owner and group (0755 and the
  //      caller's for a new file); on Windows the folder's inherited access.
  //   5. It is renamed over the resolved target (rename / MoveFileExA with
  //      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), and on POSIX the
  //      folder is flushed so that the rename itself is on the disk.
  // True when the new content is in place. On failure the old file is as
  // it was, the temporary file is removed, and *error holds the file the
  // failing step worked on, a colon, a space and the system's words for the
  // reason ("/opt/qorvu/CSTessaly.qorvu-new-h4Kq9Z: No space left on device";
  // strerror on POSIX, FormatMessageA on Windows).
  virtual bool Replace(std::string_view path, std::string_view data, std::string* error) = 0;

  // Removes what replacements of the file at path left behind when their
  // process was killed: in the folder of the file path resolves to (as in
  // Replace; nothing when it cannot be resolved), every regular file whose
  // name is the file's name, kProgramFileTemporaryMark and exactly
  // kProgramFileTemporaryRandom characters. Links, folders and every other
  // name stay. Returns how many files were removed.
  virtual int RemoveLeftovers(std::string_view path) = 0;
};

// Forwards every call to another side; tests derive from it to make a call
// fail.
class ProgramFilesWrapper : public ProgramFiles {
 public:
  explicit ProgramFilesWrapper(ProgramFiles* target) : target_(target) {}
  bool Replace(std::string_view path, std::string_view data, std::string* error) override {
    return target_->Replace(path, data, error);
  }
  int RemoveLeftovers(std::string_view path) override { return target_->RemoveLeftovers(path); }

 private:
  ProgramFiles* target_;
};

}  // namespace platform
