/*
 * Keeps the registry's named values in one text file, at the default path or at the one named by
 * the QORVU_REGISTRY variable. Load refuses the file unless it is a regular file that only its
 * owner can read or write, owned by root, the effective user or the service account. It then reads
 * at most kRegMaxFileSize bytes and hands the text to ParseRegistryText. Save checks names and
 * sizes, formats the text, and replaces the file by renaming a 0600 temporary over it. System
 * errors become registry results through FromErrno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix_account.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr const char* kDefaultPath = "/etc/qorvu/registry";

// The one place where errno becomes a registry result.
RegResult FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      // A missing file, or a path component that is not a folder, both count as a missing key.
      return {RegErrc::kKeyMissing, err};
    case EACCES:
    case EPERM:
    case EROFS:
      return {RegErrc::kAccessDenied, err};
    case EFBIG:
      return {RegErrc::kTooLarge, err};
    default:
      return {RegErrc::kIoError, err};
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write the rest of data goes in the next round. EINTR retries the same range.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the file belongs to the account; false for an empty or unknown name.
bool OwnedBy(const struct stat& st, const std::string& account) {
  uid_t uid = 0;
  gid_t gid = 0;
  // LookUpAccount fails on an empty name, so without a service account only root or the effective
  // user can own the file.
  return LookUpAccount(account, &uid, &gid) && st.st_uid == uid;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileRegistry::FileRegistry(std::string path, std::string serviceAccount)
    : path_(std::move(path)), serviceAccount_(std::move(serviceAccount)) {}

RegResult FileRegistry::Load(RegValues* values) {
  values->clear();
  // With O_NONBLOCK, opening a FIFO at this path returns at once, and the S_ISREG check then
  // refuses it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FromErrno(errno);
  // The file holds the database password: nobody but its owner may read it,
  // and nobody else may change where it points.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0 ||
      (st.st_uid != 0 && st.st_uid != ::geteuid() && !OwnedBy(st, serviceAccount_))) {
    return {RegErrc::kUnsafeFile, 0};
  }
  // The total is also checked inside the read loop, which covers a file that grows after fstat.
  if (static_cast<unsigned long long>(st.st_size) > kRegMaxFileSize) {
    return {RegErrc::kTooLarge, 0};
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kRegMaxFileSize) {
      return {RegErrc::kTooLarge, 0};
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return ParseRegistryText(text, values);
}

RegResult FileRegistry::Save(const RegValues& values) {
  for (const auto& [name, value] : values) {
    if (!IsValidRegValueName(name)) return {RegErrc::kBadName, 0};
    if (value.size() > kRegMaxValueSize) return {RegErrc::kTooLarge, 0};
  }
  std::string text = FormatRegistryText(values);
  if (text.size() > kRegMaxFileSize) return {RegErrc::kTooLarge, 0};

  std::string folder = FolderOf(path_);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    RegResult r = FromErrno(errno);
    // mkdir creates only the last folder. A missing parent gives ENOENT, which is reported as
    // kIoError rather than as a missing key.
    return r.code == RegErrc::kKeyMissing ? RegResult{RegErrc::kIoError, r.sysError} : r;
  }
  // Written beside the file and renamed over it, so a reader never sees half
  // a file; mkstemp creates it with mode 0600.
  std::string temp = path_ + ".XXXXXX";
  UniqueFd fd(::mkstemp(temp.data()));
  if (!fd.valid()) {
    RegResult r = FromErrno(errno);
    return r.code == RegErrc::kKeyMissing ? RegResult{RegErrc::kIoError, r.sysError} : r;
  }
  // fsync puts the bytes on disk before rename makes them visible. errno is saved at once because
  // closing the descriptor can change it.
  bool written = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), text) &&
                 ::fsync(fd.get()) == 0;
  int err = errno;
  fd.Reset();
  if (!written || ::rename(temp.c_str(), path_.c_str()) != 0) {
    // If writing succeeded, the failure came from rename, so its errno is used. The temporary is
    // removed in either case.
    if (written) err = errno;
    ::unlink(temp.c_str());
    RegResult r = FromErrno(err);
    return r.code == RegErrc::kKeyMissing ? RegResult{RegErrc::kIoError, r.sysError} : r;
  }
  return {};
}

std::string DefaultRegistryPath() {
  const char* path = std::getenv("QORVU_REGISTRY");
  // An empty variable counts as unset.
  if (path != nullptr && *path != '\0') return path;
  return kDefaultPath;
}

std::unique_ptr<Registry> NewFileRegistry(std::string path) {
  return std::make_unique<FileRegistry>(std::move(path));
}

std::unique_ptr<Registry> NewSystemRegistry(std::string serviceAccount) {
  return std::make_unique<FileRegistry>(DefaultRegistryPath(), std::move(serviceAccount));
}

}  // namespace platform
