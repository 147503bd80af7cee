// The operating-system facilities the agent needs for time, its own location
// and plain files. Every caller reaches them through an Env so that tests can
// substitute the clock (FakeClockEnv) or wrap an Env to inject failures.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Separator between folder and file names in every path the programs build.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Broken-down local time; month 1..12, day 1..31.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct FolderEntry {
  std::string name;          // the entry's own name, without the folder
  bool isFolder = false;
  bool isRegular = false;    // a regular file itself; a link to one is not
  bool statusKnown = false;  // false when the entry's status could not be read
  std::int64_t modified = 0; // last modification, seconds since the epoch
};

// A file opened for appending; closed when the object goes away.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of data at the end of the file. Returns false on any error.
  virtual bool Append(std::string_view data) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide environment of the real machine. Never null, never freed.
  static Env* Default();

  // --- clock ---
  // Seconds since the epoch.
  virtual std::int64_t WallSeconds() = 0;
  // The current local time, with milliseconds, from one reading of the clock.
  virtual LocalTime LocalNow() = 0;
  // Local time of a moment given in seconds since the epoch.
  virtual LocalTime ToLocal(std::int64_t seconds) = 0;
  // Milliseconds since an arbitrary start; only differences are meaningful.
  virtual std::uint64_t TickCount() = 0;

  // --- the running program ---
  // Full path of the running program, or empty when it cannot be read.
  virtual std::string ProgramPath() = 0;

  // --- files and folders ---
  virtual bool Exists(std::string_view path) = 0;
  // Creates a folder open to its owner and group only.
  virtual bool CreateFolder(std::string_view path) = 0;
  // Makes path fit to hold files that a privileged run writes while another
  // account may also write into the folder: creates it when missing and
  // create is set (open to its owner and group only; given to serviceAccount
  // when an administrator's run creates it), takes every access of
  // others away from an existing one (a narrower mode stays), and refuses a
  // path that is a symbolic link or no folder, or whose owner is neither the
  // administrator, the running account nor serviceAccount (empty: nobody
  // else). False, with the reason in words in *why, when it cannot be used.
  virtual bool PreparePrivateFolder(std::string_view path, bool create,
                                    std::string_view serviceAccount, std::string* why) = 0;
  // Lists the entries of a folder (without "." and ".."), each described by
  // its own status: a symbolic link is never followed. Returns false when
  // the folder cannot be read.
  virtual bool ListFolder(std::string_view path, std::vector<FolderEntry>* entries) = 0;
  virtual bool DeleteFile(std::string_view path) = 0;
  // Deletes every regular file directly inside folder for which doomed
  // returns true. Nothing outside the folder is touched: a folder that is a
  // symbolic link is refused, links and sub-folders inside it are never
  // followed or deleted, also when the folder is replaced meanwhile.
  // Returns false when the folder cannot be read; failed deletions are not
  // reported.
  virtual bool DeleteFilesIn(std::string_view folder,
                             const std::function<bool(const FolderEntry&)>& doomed) = 0;
  // Opens (creating when missing, readable by its owner and group only) a
  // regular file for appending; null on failure. A symbolic link at the file
  // or at its folder is never followed, nor a file with a second name: the
  // open then fails. A file an administrator's run creates gets the folder's
  // owner and group, so that the account the folder belongs to can go on
  // appending to it.
  virtual std::unique_ptr<AppendFile> OpenAppend(std::string_view path) = 0;
  // Reads at most maxBytes bytes of a regular file into *data. Returns false
  // when the file cannot be opened or read, or is not a regular file (a FIFO
  // or a device is never opened for reading and waited on).
  virtual bool ReadFile(std::string_view path, std::size_t maxBytes, std::string* data) = 0;
  // Replaces the content of a file whole: data goes to a new file beside it,
  // which is then renamed over it, so that a reader or a process killed
  // meanwhile sees either the old or the new content. The new file has a
  // name of its own that nothing else holds (never an existing file or
  // link) and is readable by its owner and group only; a symbolic link at
  // path is replaced, not followed. False on failure (the old content stays).
  virtual bool ReplaceFile(std::string_view path, std::string_view data) = 0;
};

// The folder of the running program, ending with kPathSeparator, or empty.
std::string ProgramFolder(Env* env);

// A broken-down time of the C library as a LocalTime.
LocalTime LocalTimeFromTm(const std::tm& tm, int millisecond = 0);

// Forwards every call to another Env; tests derive from it and override the
// calls they want to change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::int64_t WallSeconds() override { return target_->WallSeconds(); }
  LocalTime LocalNow() override { return target_->LocalNow(); }
  LocalTime ToLocal(std::int64_t seconds) override { return target_->ToLocal(seconds); }
  std::uint64_t TickCount() override { return target_->TickCount(); }
  std::string ProgramPath() override { return target_->ProgramPath(); }
  bool Exists(std::string_view path) override { return target_->Exists(path); }
  bool CreateFolder(std::string_view path) override { return target_->CreateFolder(path); }
  bool PreparePrivateFolder(std::string_view path, bool create, std::string_view serviceAccount,
                            std::string* why) override {
    return target_->PreparePrivateFolder(path, create, serviceAccount, why);
  }
  bool ListFolder(std::string_view path, std::vector<FolderEntry>* entries) override {
    return target_->ListFolder(path, entries);
  }
  bool DeleteFile(std::string_view path) override { return target_->DeleteFile(path); }
  bool DeleteFilesIn(std::string_view folder,
                     const std::function<bool(const FolderEntry&)>& doomed) override {
    return target_->DeleteFilesIn(folder, doomed);
  }
  std::unique_ptr<AppendFile> OpenAppend(std::string_view path) override {
    return target_->OpenAppend(path);
  }
  bool ReadFile(std::string_view path, std::size_t maxBytes, std::string* data) override {
    return target_->ReadFile(path, maxBytes, data);
  }
  bool ReplaceFile(std::string_view path, std::string_view data) override {
    return target_->ReplaceFile(path, data);
  }

 private:
  Env* target_;
};

}  // namespace platform
