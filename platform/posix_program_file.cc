#include "platform/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

namespace {

std::string SystemError(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplaceProgramFile(std::string_view pathText, std::string_view data, std::string* error) {
  const std::string path(pathText);
  struct stat old {};
  const bool hadOld = ::stat(path.c_str(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  platform::UniqueFd fd(::mkstemp(name.data()));
  if (!fd.valid()) {
    *error = SystemError(temporary, errno);
    return false;
  }
  temporary.assign(name.data());
  auto fail = [&](std::string_view what, int err) {
    *error = SystemError(what, err);
    fd.Reset();
    ::unlink(temporary.c_str());
    return false;
  };
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(temporary, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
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
  // The rename itself is on disk once the folder is.
  platform::UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return true;
}

}  // namespace platform
