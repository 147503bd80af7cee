#include "agent/channels/send_loop.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/db/statement.h"
#include "agent/db/statement_text.h"
#include "agent/host/log/daily_log.h"
#include "agent/net/kept_connections.h"

std::uint32_t lastSentIid = 0;

namespace {

// A queued value list comes back with at most this many bytes (zero included).
constexpr std::size_t kQueuedParamSize = 1024;
// The first run of a process takes the pending rows of the last two days.
constexpr std::int64_t kFirstRunWindowSeconds = 48 * 3600;

std::vector<std::uint32_t> PendingIds(const DbConnection& connection, platform::Env* env) {
  char query[160];
  if (lastSentIid < 1) {
    const platform::LocalTime t = env->ToLocal(env->WallSeconds() - kFirstRunWindowSeconds);
    char since[32];
    std::snprintf(since, sizeof since, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::snprintf(query, sizeof query,
                  "SELECT TOP 50 iid FROM qorvu.dbo.wc_mess WHERE nstate=0 AND ddate>='%s' "
                  "ORDER BY iid",
                  since);
  } else {
    std::snprintf(query, sizeof query,
                  "SELECT TOP 50 iid FROM qorvu.dbo.wc_mess WHERE nstate=0 AND iid>%u ORDER BY iid",
                  lastSentIid);
  }
  std::vector<std::uint32_t> ids;
  DbStatement statement;
  std::uint32_t iid = 0;
  if (statement.Allocate(connection) && statement.Execute(query) && statement.BindUInt32(1, iid)) {
    while (ids.size() < static_cast<std::size_t>(kSendBatch) && statement.Fetch()) ids.push_back(iid);
  }
  return ids;
}

// The row a journal names, 0 when there is none or it cannot be read.
std::uint32_t JournalRow(std::string_view path, platform::Env* env) {
  std::string text;
  if (!env->ReadFile(path, 32, &text)) return 0;
  unsigned long iid = 0;
  return std::sscanf(text.c_str(), "%lu", &iid) == 1 && iid <= UINT32_MAX
             ? static_cast<std::uint32_t>(iid)
             : 0;
}

// Whether row iid is still pending.
bool StillPending(const DbConnection& connection, std::uint32_t iid) {
  char query[80];
  std::snprintf(query, sizeof query, "SELECT nstate FROM qorvu.dbo.wc_mess WHERE iid=%u", iid);
  DbStatement statement;
  std::int32_t nstate = -1;
  return statement.Allocate(connection) && statement.Execute(query) &&
         statement.BindInt32(1, nstate) && statement.Fetch() && nstate == 0;
}

// Names the row a dead process left in flight, when it was not marked sent
// before the death, and removes the journal.
void ReportInFlight(const DbConnection& connection, std::string_view path, platform::Env* env) {
  if (!env->Exists(path)) return;
  const std::uint32_t iid = JournalRow(path, env);
  if (iid > 0 && StillPending(connection, iid)) {
    char line[96];
    std::snprintf(line, sizeof line, "*id:%u in flight when the agent ended: may have been delivered",
                  iid);
    g_log.Write(line);
  }
  env->DeleteFile(path);
}

// Notes row iid in the journal before it goes to the senders.
void NoteInFlight(std::string_view path, std::uint32_t iid, platform::Env* env) {
  char text[16];
  std::snprintf(text, sizeof text, "%u\n", iid);
  if (!env->ReplaceFile(path, text)) {
    char line[320];
    std::snprintf(line, sizeof line, "In-flight journal not written: %.*s",
                  static_cast<int>(path.size()), path.data());
    g_log.Write(line);
  }
}

}  // namespace

bool SendQueued(CMessQueue& queue, MessRecord& record, platform::Env* env, SendFailure* failure,
                HttpKeptConnections* kept) {
  if (queue.channel() == nullptr) return false;
  std::int32_t nstate = 0;
  std::int32_t ntype = 0;
  {
    DbStatement statement;
    if (!statement.Allocate(queue.connection())) return false;
    char query[96];
    std::snprintf(query, sizeof query,
                  "SELECT nstate,ntype,copenid,curl,cparam FROM qorvu.dbo.wc_mess WHERE iid=%d",
                  record.iid);
    if (!statement.Execute(query) || !statement.BindInt32(1, nstate) ||
        !statement.BindInt32(2, ntype) || !statement.BindText(3, record.openId) ||
        !statement.BindText(4, record.url) ||
        !statement.BindText(5, record.param, kQueuedParamSize) || !statement.Fetch()) {
      return false;
    }
  }
  if (nstate > 0) return false;
  record.type = ntype;
  return SendMess(queue, record, env, failure, kept);
}

int DoMessSend(DbConnection& connection, char* work, std::size_t size, platform::Env* env,
               bool* providerFailed, std::string_view inFlightPath) {
  if (providerFailed != nullptr) *providerFailed = false;
  g_log.Write("\r\nDoMessSend...");
  const std::uint64_t start = env->TickCount();
  if (!inFlightPath.empty()) ReportInFlight(connection, inFlightPath, env);
  const std::vector<std::uint32_t> ids = PendingIds(connection, env);

  unsigned delivered = 0;
  if (!ids.empty()) {
    CMessQueue queue(&g_messChannel, connection, work, size);
    // One connection per provider for the whole run, closed when it ends.
    HttpKeptConnections kept;
    for (const std::uint32_t id : ids) {
      MessRecord record;
      record.iid = static_cast<std::int32_t>(id);
      SendFailure failure = SendFailure::kNone;
      if (!inFlightPath.empty()) NoteInFlight(inFlightPath, id, env);
      const bool sent = SendQueued(queue, record, env, &failure, &kept);
      if (!inFlightPath.empty()) env->DeleteFile(inFlightPath);
      if (sent) {
        ++delivered;
      } else {
        // The values are the customers', the reason often the provider's.
        g_log.Write(LogSafe(FieldText(record.param)).c_str());
        char line[320];
        std::snprintf(line, sizeof line, "*id:%u,%s", id, LogSafe(queue.errorText).c_str());
        g_log.Write(line);
        // While the provider does not answer, every further row would wait
        // out its time-outs and be passed over; the next run starts here.
        if (failure == SendFailure::kProvider) {
          if (providerFailed != nullptr) *providerFailed = true;
          break;
        }
      }
      lastSentIid = id;
    }
  }

  char line[128];
  std::snprintf(line, sizeof line, "*****End DoMessSend ok!Try:%d,!ok=%u! Time:%u ms",
                static_cast<int>(ids.size()), delivered,
                static_cast<unsigned>(env->TickCount() - start));
  g_log.Write(line);
  return static_cast<int>(delivered);
}
