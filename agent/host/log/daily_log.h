// Daily (or monthly) text log files in one folder, one entry per call.
// Entries reach the disk exactly as the agent's Windows predecessor wrote
// them (text-mode append: each LF stored as CR LF), so log readers and
// operators' tools see identical files on both systems.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

class CDailyLog {
 public:
  static constexpr std::size_t kPathSize = 256;  // folder and whole file path, zero included

  explicit CDailyLog(int keepDays = 31, unsigned char utf8 = 0,
                     platform::Env* env = platform::Env::Default());
  // Purges files older than keep-days, so this runs once when the process ends.
  ~CDailyLog();
  CDailyLog(const CDailyLog&) = delete;
  CDailyLog& operator=(const CDailyLog&) = delete;

  // folder = baseDir followed by name (baseDir ends with the path separator).
  // Logging is off when that path does not exist and cannot (or may not) be
  // created, and when it is no folder the log may trust (a symbolic link, or
  // owned by an account other than root, the running one or serviceAccount);
  // *refusal (when given) then says why, else it is left empty. A new folder
  // is open to its owner and group only; others lose their access to an
  // existing one.
  void SetFolder(const char* baseDir, const char* name, bool create,
                 std::string_view serviceAccount = {}, std::string* refusal = nullptr);
  // Appends one entry. A valid UTF-8 text with a multi-byte character is
  // stored as GBK. tag null or empty: the main file.
  void Write(const char* text, const char* tag = nullptr, bool withTime = true,
             bool monthly = false);
  // Appends one timestamped entry with the text's bytes unchanged.
  void WriteRaw(const char* text, const char* tag = nullptr, bool monthly = false);
  // Deletes every file of the folder last changed days (keep-days when
  // days <= 0) or more days ago; never sub-folders.
  void Purge(int days);

  const char* Folder() const { return m_szFolder; }
  unsigned char Utf8Flag() const { return m_bUtf8; }
  // Also hands every entry (stamp and text, without the leading line break)
  // to echo, e.g. the console of a debug run; with mainFileOnly, only the
  // entries of the main (untagged) file. Set before other threads log.
  void SetEcho(std::function<void(std::string_view entry)> echo, bool mainFileOnly = false) {
    m_echo = std::move(echo);
    m_bEchoMainOnly = mainFileOnly;
  }
  // Also hands the text of every entry of the main file (untagged), as UTF-8
  // with LF line ends and without the stamp, to journal, e.g. the systemd
  // journal of a service run; also while no folder is set. The files are
  // not affected. Set before other threads log.
  // Entries held by HoldJournal reach it first, in their order.
  void SetJournal(std::function<void(std::string_view utf8)> journal);
  // Keeps the journal's texts of the main file's entries from now on until a
  // journal is set (which then receives them) or DropJournalHold, so that a
  // run that turns out to be a service mirrors its start-up too. At most
  // kMaxHeldEntries are kept. Call before other threads log.
  void HoldJournal();
  void DropJournalHold();
  static constexpr std::size_t kMaxHeldEntries = 1000;
  // Tests substitute the clock and files; the Env must outlive the log.
  void SetEnv(platform::Env* env) { env_ = env; }

 private:
  void Append(const char* text, const char* tag, bool withTime, bool monthly, bool convert);
  void Journal(const char* text, bool convert);
  static std::string JournalText(const char* text, bool convert);

  char m_szFolder[kPathSize] = {};  // empty: logging off
  int m_nKeepDays;
  unsigned char m_bUtf8;
  platform::Env* env_;
  std::function<void(std::string_view)> m_echo;
  std::function<void(std::string_view)> m_journal;
  bool m_bEchoMainOnly = false;
  bool m_bHoldJournal = false;
  std::vector<std::string> m_heldJournal;  // texts for a journal set later
};

// Text that came from outside (a provider's answer, a customer's value, a
// file's line) made fit to stand inside one log entry: CR, LF and every other
// byte below 0x20 except TAB become a space, so that it can neither end the
// entry nor forge the next one. The agent's own line breaks are not passed
// through here.
std::string LogSafe(std::string_view outside);

// The agent's one log; its folder is set at start-up.
extern CDailyLog g_log;
