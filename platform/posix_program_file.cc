#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/posix_io.h"
#include "platform/program_file.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

std::string SystemError(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The file a path leads to: itself when it is no link (also when it does not
// exist yet), else what realpath makes of it. False with errno set when a
// link cannot be followed.
bool Resolve(const std::string& path, std::string* resolved) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    *resolved = path;
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    *resolved = path;
    return true;
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  *resolved = real.get();
  return true;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class PosixProgramFiles : public ProgramFiles {
 public:
  bool Replace(std::string_view pathText, std::string_view data, std::string* error) override {
    const std::string given(pathText);
    std::string path;
    if (!Resolve(given, &path)) {
      *error = SystemError(given, errno);
      return false;
    }
    struct stat old {};
    const bool hadOld = ::stat(path.c_str(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode)) {
      *error = path + ": not a regular file";
      return false;
    }
    // mkostemp replaces the six X with random characters and creates the
    // file exclusively, mode 0600.
    std::string temporary = path + std::string(kProgramFileTemporaryMark) + "XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
      *error = SystemError(temporary, errno);
      return false;
    }
    auto fail = [&](const std::string& what, int err) {
      *error = SystemError(what, err);
      fd.Reset();
      ::unlink(temporary.c_str());
      return false;
    };
    if (!WriteAll(fd.get(), data)) return fail(temporary, errno);
    const mode_t mode = hadOld ? (old.st_mode & 07777) : 0755;
    if (::fchmod(fd.get(), mode) != 0) return fail(temporary, errno);
    // Only root may give a file away; for anyone else the file already
    // belongs to them, which is as close as it gets.
    if (hadOld && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      return fail(temporary, errno);
    }
    if (::fsync(fd.get()) != 0) return fail(temporary, errno);
    if (::close(fd.Release()) != 0) return fail(temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(path, errno);
    std::string folder, name;
    SplitPath(path, &folder, &name);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid()) ::fsync(folderFd.get());
    return true;
  }

  int RemoveLeftovers(std::string_view pathText) override {
    std::string path;
    if (!Resolve(std::string(pathText), &path)) return 0;
    std::string folder, name;
    SplitPath(path, &folder, &name);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid()) return 0;
    const int listFd = ::dup(folderFd.get());
    if (listFd < 0) return 0;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listFd));
    if (!dir) {
      ::close(listFd);
      return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (!IsProgramFileTemporary(entry->d_name, name)) continue;
      // Only a regular file itself: a link of that name is left alone.
      struct stat st {};
      if (::fstatat(folderFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      if (::unlinkat(folderFd.get(), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
  }
};

}  // namespace

ProgramFiles* ProgramFiles::Default() {
  static PosixProgramFiles* files = new PosixProgramFiles;  // lives for the whole process
  return files;
}

}  // namespace platform
