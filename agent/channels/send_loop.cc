#include "agent/channels/send_loop.h"

#include <cstdio>
#include <vector>

#include "agent/db/statement.h"
#include "agent/db/statement_text.h"
#include "agent/host/log/daily_log.h"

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

}  // namespace

bool SendQueued(CMessQueue& queue, MessRecord& record, platform::Env* env, SendFailure* failure) {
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
  return SendMess(queue, record, env, failure);
}

int DoMessSend(DbConnection& connection, char* work, std::size_t size, platform::Env* env,
               bool* providerFailed) {
  if (providerFailed != nullptr) *providerFailed = false;
  g_log.Write("\r\nDoMessSend...");
  const std::uint64_t start = env->TickCount();
  const std::vector<std::uint32_t> ids = PendingIds(connection, env);

  unsigned delivered = 0;
  if (!ids.empty()) {
    CMessQueue queue(&g_messChannel, connection, work, size);
    for (const std::uint32_t id : ids) {
      MessRecord record;
      record.iid = static_cast<std::int32_t>(id);
      SendFailure failure = SendFailure::kNone;
      if (SendQueued(queue, record, env, &failure)) {
        ++delivered;
      } else {
        g_log.Write(record.param);
        char line[320];
        std::snprintf(line, sizeof line, "*id:%u,%s", id, queue.errorText);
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
