/*
 * Backs the ServiceManager interface with systemd. A service is installed by writing a unit file
 * into the unit folder and running systemctl daemon-reload and enable; it is queried and
 * controlled through systemctl, run by a CommandRunner that defaults to posix_spawnp and can be
 * replaced. Start and SendStop record the pending state they expect, and QueryState reports it,
 * under a mutex, until ActiveState moves or ten seconds pass. On the service's own side,
 * RunDispatcher runs the main callback on a thread and turns SIGTERM into the stop control, while
 * SetStatus reports to systemd through sd_notify.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_account.h"
#include "platform/service_manager.h"
#include "platform/unique_fd.h"

// Passed to posix_spawnp so that systemctl runs with this process's environment.
extern char** environ;

namespace platform {
namespace {

constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
// Caps each output stream collected from a command at 64 KiB; QueryAccount uses the same figure,
// stopping once the unit text exceeds it, so at most one more 4096-byte chunk is kept.
constexpr std::size_t kMaxCommandOutput = 64 * 1024;

// The one place where errno becomes a service result.
ServiceResult FromErrno(int err, std::string_view what) {
  // The detail is "what: system words", e.g. FromErrno(EEXIST, "/etc/systemd/system/a.service")
  // gives kServiceExists with "/etc/systemd/system/a.service: File exists"; an empty what leaves
  // just the system words.
  std::string detail(what);
  if (!detail.empty()) detail += ": ";
  detail += std::strerror(err);
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return {ServiceErrc::kAccessDenied, detail};
    case EEXIST:
      return {ServiceErrc::kServiceExists, detail};
    // ENOENT reads as a missing service, so a caller whose ENOENT means something else must map it
    // itself, as Create does for a missing unit folder.
    case ENOENT:
      return {ServiceErrc::kNoSuchService, detail};
    default:
      return {ServiceErrc::kIoError, detail};
  }
}

std::string Trim(std::string_view text) {
  // Strips spaces, tabs, CR and LF at both ends, e.g. "  active\n" becomes "active"; empty or
  // all-blank text gives an empty string.
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and above pass; only bytes below 0x20
    // and DEL count as control characters.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A value of a unit file setting: '%' starts a specifier, so it is doubled.
std::string UnitValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // E.g. "50% load" becomes "50%% load".
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Text as one double-quoted word of a unit file: '\\' and '"' escaped, '%'
// doubled (a specifier otherwise), and '$' doubled where the setting expands
// variables (ExecStart does, Environment= does not).
std::string QuotedUnitWord(std::string_view text, bool dollarExpands) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      // E.g. "/opt/a$b" gives "/opt/a$$b" in quotes for ExecStart, but stays "/opt/a$b" for
      // Environment=.
      case '$': out += dollarExpands ? "$$" : "$"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

bool IsValidAccount(std::string_view account) {
  if (account.empty() || account.size() > 32) return false;
  for (std::size_t i = 0; i < account.size(); ++i) {
    char c = account[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_';
    // Letters, digits and '_' may stand anywhere; '.' and '-' only after the first character, so
    // "svc.agent" passes and "-svc" fails. Any other character fails.
    if (!letter && (i == 0 || (c != '.' && c != '-'))) return false;
  }
  return true;
}

void ReadAvailable(int fd, std::string* into, bool* open) {
  char chunk[4096];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  // An interrupted or empty non-blocking read keeps the stream open; end of file or any other
  // error closes it.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    *open = false;
    return;
  }
  // Once 64 KiB are held, room is 0: later output is still read, so the child is never stalled on
  // a full pipe, but it is dropped. The min keeps the subtraction from wrapping.
  std::size_t room = kMaxCommandOutput - std::min(into->size(), kMaxCommandOutput);
  into->append(chunk, std::min(room, static_cast<std::size_t>(n)));
}

// Runs the real program through posix_spawnp.
class SpawnRunner : public CommandRunner {
 public:
  // Standard input is /dev/null, while both output pipes are drained together with poll so that
  // neither fills and blocks the child. Returns the exit status, or -1 when no pipe could be made,
  // the spawn failed, the wait failed or the child ended by a signal.
  int Run(const std::vector<std::string>& args, std::string* out, std::string* err) override {
    out->clear();
    err->clear();
    if (args.empty()) return -1;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the child; dup2 onto descriptors 1 and 2 clears
    // that flag on the copies, so the child keeps only those.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close here, or the reads would never see end of file and the
    // loop would not end.
    outWrite.Reset();
    errWrite.Reset();
    if (spawned != 0) return -1;

    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
      // poll ignores a negative descriptor, so a stream already at end of file drops out without
      // rebuilding the array.
      pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                       {errOpen ? errRead.get() : -1, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) ReadAvailable(outRead.get(), out, &outOpen);
      if (fds[1].revents != 0) ReadAvailable(errRead.get(), err, &errOpen);
    }
    int status = 0;
    // The child is always waited for, retrying on EINTR, so it is reaped.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Blocks SIGTERM in the calling thread while it exists (threads started
// meanwhile inherit the mask) and reads it through a signalfd.
class TermSignal {
 public:
  TermSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    // The descriptor is made only when blocking succeeded, and valid() needs both, so SIGTERM is
    // read from the fd only while it cannot reach its default action.
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
    if (blocked_) fd_.Reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~TermSignal() {
    // A SIGTERM that came after the service ended is taken here, not left
    // pending to kill the process when the mask is restored.
    while (Take()) {
    }
    // The old mask is restored only when this object changed it.
    if (blocked_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TermSignal(const TermSignal&) = delete;
  TermSignal& operator=(const TermSignal&) = delete;

  int fd() const { return fd_.get(); }
  bool valid() const { return blocked_ && fd_.valid(); }
  // Reads one pending SIGTERM; false when none is pending.
  bool Take() {
    if (!fd_.valid()) return false;
    signalfd_siginfo info{};
    // The fd is non-blocking, so with no signal pending the read fails at once and Take returns
    // false. A standard signal does not queue, so several SIGTERMs sent before a read give one
    // record.
    ssize_t n = ::read(fd_.get(), &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info);
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool blocked_ = false;
  UniqueFd fd_;
};

class SystemdServiceManager : public ServiceManager {
 public:
  // The unit folder comes from the options, then from a non-empty QORVU_UNIT_DIR, then the
  // default. A null runner becomes this object's own SpawnRunner, which lives as long as the
  // manager.
  explicit SystemdServiceManager(SystemdOptions options) : options_(std::move(options)) {
    if (options_.unitFolder.empty()) {
      const char* folder = std::getenv("QORVU_UNIT_DIR");
      options_.unitFolder = (folder != nullptr && *folder != '\0') ? folder : kDefaultUnitFolder;
    }
    if (options_.runner == nullptr) options_.runner = &spawnRunner_;
  }

  ServiceResult Open() override {
    struct stat st {};
    // Opening only checks that the marker is a directory (stat follows a symlink); no connection
    // is kept, and the other methods do not need it.
    if (::stat(options_.bootedMarker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return {ServiceErrc::kNoServiceManager, ""};
    }
    return {};
  }

  ServiceResult Create(const ServiceConfig& config) override {
    std::string text;
    ServiceResult error;
    if (!FormatUnitFile(config, &text, &error)) return error;
    std::string path = UnitPath(config.name);
    // O_EXCL turns an existing unit file into EEXIST and thus kServiceExists; O_NOFOLLOW refuses a
    // symlink at that path. The file gets mode 0644.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) {
      int err = errno;
      // Here ENOENT means the unit folder is missing, so it is reported as an I/O error naming the
      // folder, not as kNoSuchService.
      if (err == ENOENT) return {ServiceErrc::kIoError, options_.unitFolder + ": " + std::strerror(err)};
      return FromErrno(err, path);
    }
    std::string_view rest = text;
    // The loop finishes partial writes. On a failure the partly written file is removed, so a
    // later Create is not refused by O_EXCL.
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        ServiceResult r = FromErrno(errno, path);
        ::unlink(path.c_str());
        return r;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The text is flushed to disk before systemd is asked to read it.
    if (::fsync(fd.get()) != 0) {
      ServiceResult r = FromErrno(errno, path);
      ::unlink(path.c_str());
      return r;
    }
    fd.Reset();
    // systemd must reread its units before it can enable the new one; enable runs only after a
    // successful reload.
    ServiceResult r = Systemctl({"daemon-reload"}, nullptr);
    if (r.ok()) r = Systemctl({"enable", Unit(config.name)}, nullptr);
    if (!r.ok()) {
      // Leave nothing half installed behind.
      ::unlink(path.c_str());
      // The result of this second reload is ignored; the caller gets the first failure.
      Systemctl({"daemon-reload"}, nullptr);
    }
    return r;
  }

  ServiceResult Find(std::string_view name) override {
    if (!IsValidServiceName(name)) return {ServiceErrc::kInvalidName, std::string(name)};
    std::string loadState;
    // Any LoadState other than "not-found" or empty output, e.g. "loaded" or "masked", counts as
    // installed.
    ServiceResult r = Systemctl({"show", "--property=LoadState", "--value", Unit(name)}, &loadState);
    if (!r.ok()) return r;
    if (loadState == "not-found" || loadState.empty()) {
      return {ServiceErrc::kNoSuchService, Unit(name)};
    }
    return {};
  }

  ServiceResult Delete(std::string_view name) override {
    if (!IsValidServiceName(name)) return {ServiceErrc::kInvalidName, std::string(name)};
    std::string path = UnitPath(name);
    struct stat st {};
    // Whether the service is installed is judged by the file in the unit folder (lstat, so a
    // symlink counts), not by systemd; a unit kept elsewhere is reported as not installed.
    if (::lstat(path.c_str(), &st) != 0) {
      return {ServiceErrc::kNoSuchService, path + ": " + std::strerror(errno)};
    }
    // Stops and disables in one call; when it fails, the unit file is kept.
    ServiceResult r = Systemctl({"disable", "--now", Unit(name)}, nullptr);
    if (!r.ok()) return r;
    if (::unlink(path.c_str()) != 0) return FromErrno(errno, path);
    // The unit is gone from disk; a failed reload only leaves systemd's
    // memory of it until the next reload, so it does not undo the removal.
    Systemctl({"daemon-reload"}, nullptr);
    return {};
  }

  ServiceResult Start(std::string_view name) override {
    ServiceState state;
    ServiceResult r = QueryState(name, &state);
    if (!r.ok()) return r;
    // "failed" maps to stopped, so a failed unit may be started again; start-pending, stop-pending
    // and running all refuse.
    if (state != ServiceState::kStopped) return {ServiceErrc::kAlreadyRunning, ""};
    r = Systemctl({"start", "--no-block", Unit(name)}, nullptr);
    // The expectation is recorded only after systemctl accepted the job.
    if (r.ok()) Expect(name, ServiceState::kStartPending);
    return r;
  }

  ServiceResult SendStop(std::string_view name) override {
    ServiceState state;
    ServiceResult r = QueryState(name, &state);
    if (!r.ok()) return r;
    // Anything not stopped, start-pending included, may be stopped.
    if (state == ServiceState::kStopped) return {ServiceErrc::kNotActive, ""};
    r = Systemctl({"stop", "--no-block", Unit(name)}, nullptr);
    if (r.ok()) Expect(name, ServiceState::kStopPending);
    return r;
  }

  ServiceResult QueryState(std::string_view name, ServiceState* state) override {
    if (!IsValidServiceName(name)) return {ServiceErrc::kInvalidName, std::string(name)};
    std::string active;
    ServiceResult r = Systemctl({"show", "--property=ActiveState", "--value", Unit(name)}, &active);
    if (!r.ok()) return r;
    if (!MapActiveState(active, state)) return {ServiceErrc::kUnknownState, active};
    // A job asked for with --no-block may not have begun when the state is
    // read: the unit is then still "inactive" after a start or "active" after
    // a stop. Until the unit moves (or a grace time passes) that counts as
    // pending, so a caller that polls does not give up at once. "failed" is
    // a real outcome and ends the wait.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    auto it = pending_.find(std::string(name));
    if (it != pending_.end()) {
      // E.g. Start at 0 s: a query at 3 s reading "inactive" reports start-pending; "activating",
      // "active" or "failed" erases the entry and reports the real state; at 12 s "inactive" also
      // erases it and reports stopped. After a stop, "active" or "reloading" counts as not begun.
      bool notBegun = std::chrono::steady_clock::now() < it->second.until &&
                      ((it->second.state == ServiceState::kStartPending && active == "inactive") ||
                       (it->second.state == ServiceState::kStopPending &&
                        *state == ServiceState::kRunning));
      if (notBegun) {
        *state = it->second.state;
      } else {
        pending_.erase(it);
      }
    }
    return {};
  }

  ServiceResult QueryProgramPath(std::string_view name, std::string* path) override {
    // Find goes first, so a missing unit gives kNoSuchService instead of a parse failure on empty
    // output; a path that cannot be parsed comes back as kInvalidPath carrying the raw property.
    ServiceResult r = Find(name);
    if (!r.ok()) return r;
    std::string execStart;
    r = Systemctl({"show", "--property=ExecStart", "--value", Unit(name)}, &execStart);
    if (!r.ok()) return r;
    if (!ParseExecStartPath(execStart, path)) return {ServiceErrc::kInvalidPath, execStart};
    return {};
  }

  ServiceResult QueryAccount(std::string_view name, std::string* account) override {
    account->clear();
    if (!IsValidServiceName(name)) return {ServiceErrc::kInvalidName, std::string(name)};
    // The unit file this layer wrote; systemctl is not needed (nor running)
    // for it, and the unit folder belongs to root.
    const std::string path = UnitPath(name);
    // O_NOFOLLOW refuses a symlink; O_NONBLOCK keeps the open from waiting when the path is a
    // FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return FromErrno(errno, path);
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text.size() > kMaxCommandOutput) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // A last line without '\n' is taken whole, which ends the loop.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      // Only lines beginning exactly "User=" count, in any section; the last one wins, and with
      // none the account stays empty (root).
      if (line.substr(0, 5) == "User=") *account = Trim(line.substr(5));
    }
    return {};
  }

  ServiceResult RunDispatcher(std::string_view /*name*/, int argc, char** argv,
                              const ServiceCallbacks& callbacks) override {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') {
      return {ServiceErrc::kNotStartedByManager, ""};
    }
    // Made before the service thread starts, so that thread inherits the blocked SIGTERM and the
    // signal arrives only through the signalfd.
    TermSignal term;
    UniqueFd done(::eventfd(0, EFD_CLOEXEC));
    // Both the signalfd and the eventfd must be ready before main is run; otherwise main never
    // runs.
    if (!term.valid() || !done.valid()) return FromErrno(errno, "dispatcher");

    int doneFd = done.get();
    // callbacks is captured by reference, which holds because the thread is joined before this
    // method returns. The eventfd write tells the loop that main has returned.
    std::thread service([&callbacks, argc, argv, doneFd] {
      callbacks.main(argc, argv);
      std::uint64_t one = 1;
      while (::write(doneFd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    });
    for (;;) {
      pollfd fds[2] = {{term.fd(), POLLIN, 0}, {doneFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;  // cannot wait any more: the service still ends by itself
      }
      // Main's end is checked before the signal, so a SIGTERM that arrives together with it is not
      // delivered as a control; the TermSignal destructor drains it.
      if (fds[1].revents != 0) break;
      // Take runs before the null check on control, so the signal is consumed even without a
      // handler and poll does not wake at once again.
      if (fds[0].revents != 0 && term.Take() && callbacks.control) {
        callbacks.control(ServiceControl::kStop);
      }
    }
    // Joins even after a poll failure; once main has run, the result is always ok.
    service.join();
    return {};
  }

  ServiceResult SetStatus(const ServiceStatus& status) override {
    std::string message = NotifyMessage(status);
    // sd_notify returns more than 0 when sent and 0 when NOTIFY_SOCKET is unset, and a negative
    // errno otherwise. Passing 0 keeps NOTIFY_SOCKET set for later reports.
    int r = ::sd_notify(0, message.c_str());
    if (r > 0) return {};
    if (r == 0) return {ServiceErrc::kNotStartedByManager, ""};
    return {ServiceErrc::kNotifyFailed, std::strerror(-r)};
  }

 private:
  static std::string Unit(std::string_view name) { return std::string(name) + ".service"; }
  std::string UnitPath(std::string_view name) const {
    return options_.unitFolder + "/" + Unit(name);
  }

  // Runs systemctl with args; *out (when given) receives its trimmed output.
  ServiceResult Systemctl(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), "systemctl");
    std::string stdoutText;
    std::string stderrText;
    int status = options_.runner->Run(args, &stdoutText, &stderrText);
    // The output is trimmed and handed back even when systemctl fails.
    if (out != nullptr) *out = Trim(stdoutText);
    if (status == 0) return {};
    std::string detail = Trim(stderrText);
    // A negative status means systemctl could not be run or ended by a signal.
    if (status < 0) return {ServiceErrc::kCommandFailed, "systemctl could not be run"};
    // E.g. "systemctl enable exited with status 1" when stderr was empty; args[1] is the systemctl
    // verb.
    if (detail.empty()) detail = "systemctl " + args[1] + " exited with status " + std::to_string(status);
    // A refusal is recognised only by these phrases in systemctl's stderr.
    if (detail.find("Access denied") != std::string::npos ||
        detail.find("Permission denied") != std::string::npos ||
        detail.find("authentication required") != std::string::npos) {
      return {ServiceErrc::kAccessDenied, detail};
    }
    return {ServiceErrc::kCommandFailed, detail};
  }

  void Expect(std::string_view name, ServiceState state) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Replaces any earlier expectation for the name; the deadline is now plus kJobGrace.
    pending_[std::string(name)] = {state, std::chrono::steady_clock::now() + kJobGrace};
  }

  struct Pending {
    ServiceState state;
    std::chrono::steady_clock::time_point until;
  };
  static constexpr std::chrono::seconds kJobGrace{10};

  SystemdOptions options_;
  SpawnRunner spawnRunner_;
  // Guards pending_, which Start and SendStop write and QueryState reads and erases.
  std::mutex pendingMutex_;
  std::map<std::string, Pending> pending_;
};

}  // namespace

ServiceResult CheckAccountAccess(std::string_view account, std::string_view path, bool write) {
  // Drops the ".\" prefix, as FormatUnitFile does, so the checked name is the one written to
  // User=.
  if (account.substr(0, 2) == ".\\") account.remove_prefix(2);
  const std::string name(account);
  uid_t uid = 0;
  gid_t gid = 0;
  if (!LookUpAccount(name, &uid, &gid)) {
    return {ServiceErrc::kInvalidAccount, "no user " + name + " on this system"};
  }
  // The root account passes without the path being looked at.
  if (uid == 0) return {};
  struct stat st {};
  const std::string file(path);
  if (::stat(file.c_str(), &st) != 0) {
    return {ServiceErrc::kAccountAccess, file + ": " + std::strerror(errno)};
  }
  // The permission bits that apply to the account: owner, then its primary
  // group, then the others (supplementary groups are not looked at).
  unsigned bits = st.st_mode & 07;
  if (st.st_uid == uid) {
    bits = (st.st_mode >> 6) & 07;
  } else if (st.st_gid == gid) {
    bits = (st.st_mode >> 3) & 07;
  }
  // For a folder, write means write plus search (02|01); a file needs only read.
  const unsigned need = write ? 03 : 04;  // write and enter, or read
  if ((bits & need) == need) return {};
  return {ServiceErrc::kAccountAccess,
          name + " may not " + (write ? "write into " : "read ") + file + " (owner uid " +
              std::to_string(st.st_uid) + ", mode " + [&] {
                char mode[8];
                // Four octal digits, so setuid, setgid and sticky bits appear too, e.g. "0600".
                std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
                return std::string(mode);
              }() + "); give it to the account: chown " + name + " " + file};
}

std::string ServiceErrorText(const ServiceResult& result) {
  std::string text;
  switch (result.code) {
    case ServiceErrc::kOk: text = "success"; break;
    case ServiceErrc::kNoServiceManager:
      text = "systemd is not running (no /run/systemd/system), so there is no service manager";
      break;
    case ServiceErrc::kAccessDenied: text = "access denied"; break;
    case ServiceErrc::kServiceExists: text = "the service is already installed"; break;
    case ServiceErrc::kNoSuchService: text = "the service is not installed"; break;
    case ServiceErrc::kNotActive: text = "the service is not running"; break;
    case ServiceErrc::kAlreadyRunning: text = "the service is already running"; break;
    case ServiceErrc::kInvalidName: text = "invalid service name"; break;
    case ServiceErrc::kInvalidAccount: text = "invalid account name for a Linux user"; break;
    case ServiceErrc::kAccountAccess:
      text = "the service's account cannot use a file it needs";
      break;
    case ServiceErrc::kInvalidPath: text = "the program path cannot be used in a unit file"; break;
    case ServiceErrc::kCommandFailed: text = "systemctl failed"; break;
    case ServiceErrc::kUnknownState: text = "unknown service state"; break;
    case ServiceErrc::kNotStartedByManager:
      text = "the process was not started by systemd (NOTIFY_SOCKET is not set)";
      break;
    case ServiceErrc::kNotifyFailed: text = "the status report did not reach systemd"; break;
    case ServiceErrc::kIoError: text = "input/output error"; break;
  }
  // E.g. kCommandFailed with detail "Unit a.service not found." gives "systemctl failed: Unit
  // a.service not found."
  if (!result.detail.empty()) {
    text += ": ";
    text += result.detail;
  }
  return text;
}

bool IsValidServiceName(std::string_view name) {
  // A name is 1 to 200 characters from letters, digits, '_', '-', '.' and ':'.
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool FormatUnitFile(const ServiceConfig& config, std::string* text, ServiceResult* error) {
  // The checks run in order (name, program path, account, environment), and the first failure
  // fills *error.
  if (!IsValidServiceName(config.name)) {
    *error = {ServiceErrc::kInvalidName, config.name};
    return false;
  }
  if (config.programPath.empty() || config.programPath[0] != '/' ||
      HasControlCharacter(config.programPath)) {
    *error = {ServiceErrc::kInvalidPath, config.programPath};
    return false;
  }
  std::string_view account = config.account;
  if (account.substr(0, 2) == ".\\") account.remove_prefix(2);
  if (!config.account.empty() && !IsValidAccount(account)) {
    *error = {ServiceErrc::kInvalidAccount, config.account};
    return false;
  }
  std::string description = config.description.empty() ? config.name : config.description;
  // A bad description is not an error: the service name stands in for it.
  if (HasControlCharacter(description)) description = config.name;

  for (const auto& [name, value] : config.environment) {
    if (name.empty() || HasControlCharacter(name) || HasControlCharacter(value) ||
        name.find('=') != std::string::npos) {
      *error = {ServiceErrc::kInvalidPath, "environment " + name + " cannot go into the unit"};
      return false;
    }
  }

  std::string out;
  out += "# Installed by \"" + config.name + " -i\" and removed by \"" + config.name + " -u\".\n";
  out += "[Unit]\n";
  out += "Description=" + UnitValue(description) + "\n";
  out += "Wants=network-online.target\n";
  out += "After=network-online.target\n";
  out += "\n[Service]\n";
  // With Type=notify, systemd counts the service as started only on READY=1, which SetStatus sends
  // for kRunning; NotifyAccess=main accepts reports from the main process alone.
  out += "Type=notify\n";
  out += "NotifyAccess=main\n";
  for (const auto& [name, value] : config.environment) {
    // Each pair becomes one quoted word "NAME=value"; '$' is kept as it is because Environment=
    // does not expand it.
    out += "Environment=" + QuotedUnitWord(name + "=" + value, false) + "\n";
  }
  out += "ExecStart=" + QuotedUnitWord(config.programPath, true) + "\n";
  out += "Restart=on-failure\n";
  // 78: no usable registry file; restarting cannot help, the operator must.
  out += "RestartPreventExitStatus=78\n";
  // Without User= the service runs as root; QueryAccount reads this line back, e.g. ".\svc" is
  // written as "User=svc".
  if (!account.empty()) out += "User=" + std::string(account) + "\n";
  out += "\n[Install]\n";
  out += "WantedBy=multi-user.target\n";
  *text = std::move(out);
  return true;
}

bool MapActiveState(std::string_view activeState, ServiceState* state) {
  if (activeState == "active" || activeState == "reloading") {
    *state = ServiceState::kRunning;
  } else if (activeState == "activating") {
    *state = ServiceState::kStartPending;
  } else if (activeState == "deactivating") {
    *state = ServiceState::kStopPending;
  } else if (activeState == "inactive" || activeState == "failed") {
    *state = ServiceState::kStopped;
  } else {
    // Anything else, empty output included, is unknown and becomes kUnknownState in QueryState.
    return false;
  }
  return true;
}

bool ParseExecStartPath(std::string_view property, std::string* path) {
  constexpr std::string_view kKey = "path=";
  std::size_t at = property.find(kKey);
  // "path=" must start a field: at the beginning, or after "{ " or "; ".
  while (at != std::string_view::npos && at != 0 && property[at - 1] != ' ' &&
         property[at - 1] != '{') {
    // Skips matches inside a longer word, e.g. "xpath=", by requiring a space or '{' before
    // "path=".
    at = property.find(kKey, at + 1);
  }
  if (at == std::string_view::npos) return false;
  std::string_view rest = property.substr(at + kKey.size());
  // E.g. "{ path=/usr/bin/x ; argv[]=/usr/bin/x -f ; }" gives "/usr/bin/x". Only the first field
  // is read, so only the first ExecStart counts; with neither " ;" nor " }", the whole rest is
  // taken.
  std::size_t end = rest.find(" ;");
  if (end == std::string_view::npos) end = rest.find(" }");
  std::string_view value = rest.substr(0, end);
  if (value.empty() || value[0] != '/' || HasControlCharacter(value)) return false;
  *path = std::string(value);
  return true;
}

std::string NotifyMessage(const ServiceStatus& status) {
  std::string message;
  const char* words = "Stopped";
  switch (status.state) {
    // Start-pending sends no READY=1, so systemd keeps the unit activating until a running report.
    case ServiceState::kRunning: message = "READY=1\n"; words = "Running"; break;
    case ServiceState::kStopPending: message = "STOPPING=1\n"; words = "Stopping"; break;
    case ServiceState::kStartPending: words = "Starting"; break;
    case ServiceState::kPausePending: words = "Pausing"; break;
    case ServiceState::kContinuePending: words = "Continuing"; break;
    case ServiceState::kPaused: words = "Paused"; break;
    case ServiceState::kStopped: words = "Stopped"; break;
  }
  message += "STATUS=";
  message += words;
  // E.g. start-pending with check point 2 and a 30000 ms hint gives "STATUS=Starting (check point
  // 2)" and "EXTEND_TIMEOUT_USEC=30000000".
  if (status.checkPoint != 0) message += " (check point " + std::to_string(status.checkPoint) + ")";
  if (status.state == ServiceState::kStopped && status.serviceExitCode != 0) {
    message += " (exit code " + std::to_string(status.serviceExitCode) + ")";
  }
  message += "\n";
  bool pending = status.state == ServiceState::kStartPending ||
                 status.state == ServiceState::kStopPending ||
                 status.state == ServiceState::kPausePending ||
                 status.state == ServiceState::kContinuePending;
  if (pending && status.waitHint != 0) {
    message += "EXTEND_TIMEOUT_USEC=" +
               std::to_string(static_cast<std::uint64_t>(status.waitHint) * 1000u) + "\n";
  }
  return message;
}

std::unique_ptr<ServiceManager> NewSystemdServiceManager(SystemdOptions options) {
  return std::make_unique<SystemdServiceManager>(std::move(options));
}

std::unique_ptr<ServiceManager> NewSystemServiceManager() {
  return NewSystemdServiceManager();
}

std::unique_ptr<ServiceManager> NewInteractiveServiceManager() {
  SystemdOptions options;
  // Differs from the system manager only in this marker path; an empty variable is ignored.
  if (const char* marker = std::getenv("QORVU_SYSTEMD_BOOTED_MARKER"); marker != nullptr && *marker) {
    options.bootedMarker = marker;
  }
  return NewSystemdServiceManager(std::move(options));
}

}  // namespace platform
