#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/env.h"
#include "platform/posix_account.h"
#include "platform/posix_io.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Files the agent writes are for its owner and group (the operators) only:
// they hold provider secrets and customers' data.
constexpr mode_t kPrivateFileMode = 0640;
constexpr mode_t kPrivateFolderMode = 0750;

// A path's folder and its last name; the folder is "." without a separator.
void SplitPath(std::string_view path, std::string* folder, std::string* name) {
  const std::size_t cut = path.rfind(kPathSeparator);
  if (cut == std::string_view::npos) {
    *folder = ".";
    *name = std::string(path);
  } else {
    *folder = cut == 0 ? std::string(1, kPathSeparator) : std::string(path.substr(0, cut));
    *name = std::string(path.substr(cut + 1));
  }
}

// The folder itself, never what a symbolic link in its place leads to.
UniqueFd OpenFolderNoFollow(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  bool Append(std::string_view data) override { return WriteAll(fd_, data); }


 private:
  int fd_;
};

class PosixEnv : public Env {
 public:
  std::int64_t WallSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  LocalTime LocalNow() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return LocalTimeFromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
  }

  LocalTime ToLocal(std::int64_t seconds) override {
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LocalTimeFromTm(tm, 0);
  }

  std::uint64_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
  }

  std::string ProgramPath() override {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
  }

  bool Exists(std::string_view path) override {
    struct stat st{};
    return ::stat(std::string(path).c_str(), &st) == 0;
  }

  bool CreateFolder(std::string_view path) override {
    return ::mkdir(std::string(path).c_str(), kPrivateFolderMode) == 0;
  }

  bool PreparePrivateFolder(std::string_view path, bool create, std::string_view serviceAccount,
                            std::string* why) override {
    const std::string folder(path);
    UniqueFd fd = OpenFolderNoFollow(folder);
    if (!fd.valid() && errno == ENOENT) {
      if (!create) {
        *why = folder + " does not exist";
        return false;
      }
      if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        *why = folder + ": " + std::strerror(errno);
        return false;
      }
      fd = OpenFolderNoFollow(folder);
      uid_t uid = 0;
      gid_t gid = 0;
      if (fd.valid() && ::geteuid() == 0 && LookUpAccount(serviceAccount, &uid, &gid)) {
        ::fchown(fd.get(), uid, gid);  // the service writes into it, root's runs too
      }
    }
    if (!fd.valid()) {
      const int err = errno;
      struct stat st {};
      const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      *why = folder + (link             ? " is a symbolic link"
                       : err == ENOTDIR ? " is not a folder"
                                        : std::string(": ") + std::strerror(err));
      return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      *why = folder + ": " + std::strerror(errno);
      return false;
    }
    uid_t service = 0;
    gid_t group = 0;
    const bool trusted = st.st_uid == 0 || st.st_uid == ::geteuid() ||
                         (LookUpAccount(serviceAccount, &service, &group) && st.st_uid == service);
    if (!trusted) {
      *why = folder + " belongs to uid " + std::to_string(st.st_uid) +
             ", neither root, the running account nor the service's account";
      return false;
    }
    // Others lose their access; the group keeps what the operator gave it
    // (it may be how the service's account writes here).
    const mode_t mode = st.st_mode & 07777;
    const mode_t narrowed = mode & ~S_IRWXO;
    // Not the owner: the mode stays as its owner set it.
    if (narrowed != mode) ::fchmod(fd.get(), narrowed);
    return true;
  }

  bool ListFolder(std::string_view path, std::vector<FolderEntry>* entries) override {
    entries->clear();
    std::string folder(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry e;
      e.name = std::string(name);
      struct stat st{};
      std::string full = folder + kPathSeparator + e.name;
      if (::lstat(full.c_str(), &st) == 0) {
        e.statusKnown = true;
        e.isFolder = S_ISDIR(st.st_mode);
        e.isRegular = S_ISREG(st.st_mode);
        e.modified = static_cast<std::int64_t>(st.st_mtime);
      }
      entries->push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
  }

  bool DeleteFile(std::string_view path) override {
    return ::unlink(std::string(path).c_str()) == 0;
  }

  bool DeleteFilesIn(std::string_view path,
                     const std::function<bool(const FolderEntry&)>& doomed) override {
    // Every step goes through the folder's descriptor: a folder swapped for
    // a link after it was opened cannot lead the deletions elsewhere.
    UniqueFd folder = OpenFolderNoFollow(std::string(path));
    if (!folder.valid()) return false;
    UniqueFd listing(::dup(folder.get()));
    if (!listing.valid()) return false;
    DIR* dir = ::fdopendir(listing.get());
    if (dir == nullptr) return false;
    listing.Release();  // closedir closes it
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(folder.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode)) {
        continue;
      }
      FolderEntry e;
      e.name = std::string(name);
      e.isRegular = true;
      e.statusKnown = true;
      e.modified = static_cast<std::int64_t>(st.st_mtime);
      if (doomed(e)) names.push_back(std::move(e.name));
    }
    ::closedir(dir);
    // A name that became a link meanwhile loses the link, never its target.
    for (const std::string& name : names) ::unlinkat(folder.get(), name.c_str(), 0);
    return true;
  }

  std::unique_ptr<AppendFile> OpenAppend(std::string_view path) override {
    std::string folderPath;
    std::string name;
    SplitPath(path, &folderPath, &name);
    UniqueFd folder = OpenFolderNoFollow(folderPath);
    if (!folder.valid()) return nullptr;
    // Non-blocking open: a FIFO in the file's place would hold the writer.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::openat(folder.get(), name.c_str(), kFlags | O_CREAT | O_EXCL, kPrivateFileMode));
    const bool created = fd.valid();
    if (!created && errno == EEXIST) fd.Reset(::openat(folder.get(), name.c_str(), kFlags));
    if (!fd.valid()) return nullptr;
    struct stat st {};
    // A second name of the file (a hard link) may be someone else's file.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return nullptr;
    struct stat owner {};
    if (created && ::geteuid() == 0 && ::fstat(folder.get(), &owner) == 0) {
      // The folder's account (the service's) goes on appending to a file
      // that a run as root began.
      ::fchown(fd.get(), owner.st_uid, owner.st_gid);
    }
    return std::make_unique<PosixAppendFile>(fd.Release());
  }

  bool ReadFile(std::string_view path, std::size_t maxBytes, std::string* data) override {
    data->clear();
    // Non-blocking open: a FIFO without a writer would hold the start here.
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);  // only regular files: a FIFO or a device is no configuration
      return false;
    }
    bool ok = true;
    char buf[8192];
    while (data->size() < maxBytes) {
      std::size_t want = std::min(sizeof buf, maxBytes - data->size());
      ssize_t n = ::read(fd, buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      data->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
  }

  bool ReplaceFile(std::string_view path, std::string_view data) override {
    const std::string target(path);
    // mkostemp makes a name of its own with O_EXCL: a file or link planted
    // under any name beside the target is never opened.
    std::string fresh = target + ".XXXXXX";
    int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, kPrivateFileMode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(fresh.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(fresh.c_str());
    return ok;
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;  // lives for the whole process
  return env;
}


void CloseDescriptor(int fd) { ::close(fd); }

}  // namespace platform
