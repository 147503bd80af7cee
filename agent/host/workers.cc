#include "agent/host/workers.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "agent/channels/send_loop.h"
#include "agent/db/connection.h"
#include "agent/db/statement.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"
#include "agent/scanners/scanners.h"
#include "platform/network.h"

platform::Event g_evWorker(platform::Event::Reset::kAuto, false);
int g_nPackLastHour = 0;
int g_nArrearsLastHour = 0;

namespace {

// "Hour marks not saved to " and a path of the program folder's size.
constexpr std::size_t kHourMarksLineSize = 320;

// Gives the worker token back when the worker leaves, whatever the path.
class TokenReturn {
 public:
  TokenReturn() = default;
  ~TokenReturn() { g_evWorker.Set(); }
  TokenReturn(const TokenReturn&) = delete;
  TokenReturn& operator=(const TokenReturn&) = delete;
};

// What the log last said of reaching the database: the diagnostic of the
// failure, empty while the database answers. Workers and the probe never
// run at once, the lock is for the reader's peace of mind.
std::mutex g_reachMutex;
std::string g_unreachable;

// Opens a connection of a worker or the probe and says in the log when the
// database stops answering (once per diagnostic, so that a database that
// stays down does not fill the log at every tick) and when it answers again.
bool OpenConnection(DbConnection& connection) {
  std::string why;
  const bool opened = connection.Open(&why);
  std::lock_guard<std::mutex> lock(g_reachMutex);
  if (opened) {
    if (!g_unreachable.empty()) {
      g_unreachable.clear();
      g_log.Write("Database answers again");
    }
  } else if (why != g_unreachable) {
    g_unreachable = why.empty() ? std::string("?") : why;
    // The driver's diagnostic may carry the server's own words.
    const std::string line = "Database unreachable: " + LogSafe(g_unreachable);
    g_log.Write(line.c_str());
  }
  return opened;
}

void LogElapsed(const char* format, platform::Env* env, std::uint64_t start) {
  char line[64];
  std::snprintf(line, sizeof line, format, static_cast<unsigned>(env->TickCount() - start));
  g_log.Write(line);
}

}  // namespace

namespace {

// The chain calls every scanner the same way; these adapt the scanners that
// take no kind.
template <int (*Scan)(DbConnection&, char*, DbConnection&)>
int WithoutKind(DbConnection& first, char* work, DbConnection& second, int) {
  return Scan(first, work, second);
}

}  // namespace

const std::vector<ScannerStep>& DefaultScannerChain() {
  static const std::vector<ScannerStep> chain = {
      {"Update_Error", WithoutKind<Update_Error>},
      {"Update_Bear", WithoutKind<Update_Bear>},
      {"Update_Sign", WithoutKind<Update_Sign>},
      {"Update_Take", WithoutKind<Update_Take>},
      {"Update_TransRsv", WithoutKind<Update_TransRsv>},
      {"Update_RecWeb", WithoutKind<Update_RecWeb>},
      {"Update_TransSend", WithoutKind<Update_TransSend>},
      {"Update_TransPack", WithoutKind<Update_TransPack>, 0, &g_adwPackTimes, &g_nPackLastHour, 18},
      {"Update_AcArrears", WithoutKind<Update_AcArrears>, 0, &g_adwArrearsTimes,
       &g_nArrearsLastHour, 20},
      {"Update_TransWork", WithoutKind<Update_TransWork>},
      {"Update_Send", WithoutKind<Update_Send>},
      {"Update_Check", Update_Check, 1},
      {"Update_Check", Update_Check, 0},
      {"Update_Check", Update_Check, 2},
  };
  return chain;
}

SendJob DefaultSendJob(platform::Env* env, const std::string* inFlightPath) {
  return [env, inFlightPath](DbConnection& connection, char* work, std::size_t size) {
    bool providerFailed = false;
    DoMessSend(connection, work, size, env, &providerFailed,
               inFlightPath != nullptr ? std::string_view(*inFlightPath) : std::string_view());
    return providerFailed;
  };
}

bool SendBackoff::Holds(std::uint64_t nowMs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitMs_ > 0 && nowMs < until_;
}

void SendBackoff::RunEnded(bool providerFailed, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!providerFailed) {
    if (waitMs_ > 0) g_log.Write("Send runs resume at every tick: the provider answers again");
    waitMs_ = 0;
    return;
  }
  if (waitMs_ == 0) {
    waitMs_ = kSendBackoffFirstMs;
    char line[128];
    std::snprintf(line, sizeof line,
                  "Send runs back off: a provider failed, next send run in %u s, "
                  "the wait doubling up to %u s",
                  static_cast<unsigned>(kSendBackoffFirstMs / 1000),
                  static_cast<unsigned>(kSendBackoffMaxMs / 1000));
    g_log.Write(line);
  } else {
    waitMs_ = std::min(2 * waitMs_, kSendBackoffMaxMs);
  }
  until_ = nowMs + waitMs_;
}

int xNeedUpdate(const std::vector<std::uint32_t>& times, int& lastHour, unsigned id,
                platform::Env* env) {
  const platform::LocalTime t = env->LocalNow();
  if (t.hour * 10000 == lastHour) return 0;  // already admitted in this hour
  if (t.minute == 59) return 0;
  const std::uint32_t now = static_cast<std::uint32_t>(t.hour * 10000 + t.minute * 100 + t.second);
  for (std::uint32_t time : times) {
    if (now >= time && static_cast<std::uint32_t>(t.hour) == time / 10000) {
      char line[64];
      std::snprintf(line, sizeof line, "%u:%u(%u<%u)*", id, time, now,
                    static_cast<unsigned>(lastHour));
      g_log.Write(line, "xNeedUpdate");
      lastHour = t.hour * 10000;
      return 1;
    }
  }
  return 0;
}

bool SendWindowOpen(const char* begin, const char* end, const platform::LocalTime& now) {
  if (begin[0] == '\0' && end[0] == '\0') return true;
  char clock[8];  // "HH:MM"
  std::snprintf(clock, sizeof clock, "%02d:%02d", now.hour, now.minute);
  const std::string_view current = clock;
  // string_view compares bytes as unsigned values, like the texts are meant.
  return (begin[0] == '\0' || std::string_view(begin) < current) &&
         (end[0] == '\0' || current < std::string_view(end));
}

namespace {

// An hour mark as xNeedUpdate writes it: hour*10000 of a real hour.
bool IsHourMark(int mark) { return mark >= 0 && mark <= 230000 && mark % 10000 == 0; }

}  // namespace

bool LoadHourMarks(std::string_view path, platform::Env* env) {
  std::string text;
  if (path.empty() || !env->ReadFile(path, 64, &text)) return false;
  int year = 0, month = 0, day = 0, pack = -1, arrears = -1;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %d %d", &year, &month, &day, &pack, &arrears) != 5 ||
      !IsHourMark(pack) || !IsHourMark(arrears)) {
    return false;
  }
  const platform::LocalTime today = env->LocalNow();
  if (year != today.year || month != today.month || day != today.day) return false;
  g_nPackLastHour = pack;
  g_nArrearsLastHour = arrears;
  return true;
}

bool SaveHourMarks(std::string_view path, platform::Env* env) {
  if (path.empty()) return false;
  const platform::LocalTime today = env->LocalNow();
  char line[64];
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %d %d\n", today.year, today.month, today.day,
                g_nPackLastHour, g_nArrearsLastHour);
  return env->ReplaceFile(path, line);
}

int MessUpdateProc(const std::vector<ScannerStep>& chain, platform::Env* env,
                   std::string_view marksPath) {
  TokenReturn token;
  g_log.Write("***Begin MessUpdateProc");
  const std::uint64_t start = env->TickCount();

  DbConnection first;
  if (!OpenConnection(first)) return 0;
  // The second connection is not checked: statements on it fail and are
  // reported by the scanners that use it.
  DbConnection second;
  second.Open();

  auto work = std::make_unique<char[]>(kWorkBufferSize);  // zero-filled
  for (const ScannerStep& step : chain) {
    if (step.gateTimes != nullptr &&
        !xNeedUpdate(*step.gateTimes, *step.gateLastHour, step.gateId, env)) {
      continue;  // not due: counts as done
    }
    // Saved before the run: a restart during it loses the rest of this
    // hour's notices (the next listed time tells them again) rather than
    // telling the accounts already told twice.
    if (step.gateTimes != nullptr && !marksPath.empty() && !SaveHourMarks(marksPath, env)) {
      char line[kHourMarksLineSize];
      std::snprintf(line, sizeof line, "Hour marks not saved to %.*s",
                    static_cast<int>(marksPath.size()), marksPath.data());
      g_log.Write(line);
    }
    if (step.fn(first, work.get(), second, step.kind) < 0) break;
  }
  work.reset();
  first.Close();
  second.Close();
  LogElapsed("*****End MessUpdateProc ok!Time:%u ms", env, start);
  return 0;
}

int MessSendProc(const SendJob& send, platform::Env* env, SendBackoff* backoff) {
  TokenReturn token;
  g_log.Write("***Begin MessSendProc");
  const std::uint64_t start = env->TickCount();

  DbConnection connection;
  if (!OpenConnection(connection)) return 0;
  {
    auto work = std::make_unique<char[]>(kWorkBufferSize);  // zero-filled
    const bool providerFailed = send && send(connection, work.get(), kWorkBufferSize);
    if (backoff != nullptr) backoff->RunEnded(providerFailed, env->TickCount());
  }
  connection.Close();
  LogElapsed("*****End MessSendProc ok!Time:%u ms", env, start);
  return 0;
}

void ForgetDbReachability() {
  std::lock_guard<std::mutex> lock(g_reachMutex);
  g_unreachable.clear();
}

int LoadDictionarySettings() {
  DbConnection connection;
  if (!OpenConnection(connection)) return 0;
  char value[128];
  value[0] = '\0';
  bool found = false;
  {
    DbStatement st;
    if (!st.Allocate(connection)) return 0;
    if (st.Execute("SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='55'") &&
        st.BindText(1, value)) {
      found = st.Fetch();
    }
  }
  if (found && value[0] == '1') {
    g_szDetailSuffix[0] = '_';
    g_szDetailSuffix[1] = 'e';
    g_szDetailSuffix[2] = 'n';
    g_szDetailSuffix[3] = '\0';
  }
  return 1;
}

int InitNetwork() {
  if (!platform::StartNetwork()) return 0;
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                          nullptr) == 1
             ? 1
             : 0;
}
