// The agent's two worker jobs and the checks around them: the update run
// (the scanner chain), the send run, the dictionary probe, the schedule gate
// of the two timed scanners and the daily send window.
//
// A worker owns its connections and its work buffer and gives the one-worker
// token g_evWorker back on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/event.h"

class DbConnection;

// The one-worker token: signalled means free. Auto-reset, not signalled at
// process start; the run loop frees it once it starts scheduling.
extern platform::Event g_evWorker;
// Hour marks (hour * 10000) of the last hour in which each timed scanner was
// admitted; touched only by the update run.
extern int g_nPackLastHour;
extern int g_nArrearsLastHour;

// Size of the work buffer each worker hands to the scanners or the sender.
inline constexpr std::size_t kWorkBufferSize = 128000;

// One link of the update run's chain. The scanner returns the number of
// notifications it queued, or a negative value that ends the chain.
struct ScannerStep {
  using Fn = int (*)(DbConnection& first, char* work, DbConnection& second, int kind);
  const char* name;
  Fn fn;
  int kind = 0;  // passed through; only the check scanner reads it
  // Set for a timed scanner: it runs only when xNeedUpdate admits it.
  const std::vector<std::uint32_t>* gateTimes = nullptr;
  int* gateLastHour = nullptr;
  unsigned gateId = 0;  // the notification type, for the gate's log line
};

// The twelve scanners in their fixed order (the check scanner three times,
// kinds 1, 0, 2; the two timed scanners behind their time lists).
const std::vector<ScannerStep>& DefaultScannerChain();

// The send run's work on its connection (delivery of queued notifications).
// True when the run ended on a provider's failure (see SendBackoff).
using SendJob = std::function<bool(DbConnection& connection, char* work, std::size_t size)>;

// The send run of the agent: DoMessSend on the run's connection and buffer,
// timed by env, with the in-flight journal at *inFlightPath (read at each
// run; none while it is empty or inFlightPath is null).
SendJob DefaultSendJob(platform::Env* env, const std::string* inFlightPath = nullptr);

// How long send runs wait after one that ended on a provider's failure: the
// first wait, doubled after each further such run, and the most it grows to.
inline constexpr std::uint64_t kSendBackoffFirstMs = 20000;
inline constexpr std::uint64_t kSendBackoffMaxMs = 300000;

// Send runs back off while a provider fails (no connection, time-outs, a
// failed handshake, 5xx or 429): each run that ends that way holds the send
// ticks back, 20 s after the first, doubling up to 5 minutes; the first run
// that ends otherwise ends the back-off. Update runs are never held. The
// log tells when a back-off begins and when it ends, not every step.
// Written by the send worker, read by the run loop.
class SendBackoff {
 public:
  // Whether a send tick at tick count nowMs is to be skipped.
  bool Holds(std::uint64_t nowMs) const;
  // Records the end of a send run at tick count nowMs.
  void RunEnded(bool providerFailed, std::uint64_t nowMs);

 private:
  mutable std::mutex mutex_;
  std::uint64_t waitMs_ = 0;  // 0: not backing off
  std::uint64_t until_ = 0;
};

// 1 when a timed scanner is due now (and lastHour is moved to this hour),
// else 0. Logs each admission under the tag "xNeedUpdate".
int xNeedUpdate(const std::vector<std::uint32_t>& times, int& lastHour, unsigned id,
                platform::Env* env);

// Whether a send run may start at local time now: both bounds "HH:MM" and
// exclusive, an empty bound is open, the window never wraps past midnight.
bool SendWindowOpen(const char* begin, const char* end, const platform::LocalTime& now);

// The file beside the program that keeps the two hour marks of xNeedUpdate
// (g_nPackLastHour, g_nArrearsLastHour) across restarts, with their date:
// one line "YYYY-MM-DD <pack mark> <arrears mark>".
inline constexpr char kHourMarksFile[] = "HourMarks.txt";
// Takes the marks from the file at path when it was written today (local
// date of env); a missing, malformed or older file leaves both marks as they
// are. Returns whether it took them.
bool LoadHourMarks(std::string_view path, platform::Env* env);
// Writes both marks with today's date; false when the file cannot be written.
bool SaveHourMarks(std::string_view path, platform::Env* env);

// The update run: two connections, the chain, the end line. Returns 0. With
// a marks path, every admission of a timed scanner is saved there before the
// scanner runs, so that a restart in the same hour does not admit it again.
int MessUpdateProc(const std::vector<ScannerStep>& chain, platform::Env* env,
                   std::string_view marksPath = {});
// The send run: one connection handed to send (when set), whose end is
// recorded in backoff (when given). Returns 0.
int MessSendProc(const SendJob& send, platform::Env* env, SendBackoff* backoff = nullptr);

// Reads the tracking-detail suffix from the dictionary. 1 when the database
// could be queried, else 0.
int LoadDictionarySettings();

// The probe and the workers log "Database unreachable: [SQLSTATE] message"
// when a connect fails with a diagnostic other than the last one logged, and
// "Database answers again" at the first connect after. This forgets what
// was logged, as at process start (tests).
void ForgetDbReachability();

// Makes the process ready for network work: a peer closing a socket must not
// end the agent (SIGPIPE ignored) and the TLS library is initialised.
// Returns 1, or 0 when that fails.
int InitNetwork();
