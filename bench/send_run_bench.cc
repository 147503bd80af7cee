// A send run of 50 pending WeChat template messages (DoMessSend: row reads,
// composition, 50 HTTPS posts to the WeChat stand-in, row updates) against a
// floor measured in the same run on the same stand-in and database: the same
// 50 bodies posted by libcurl with one handle per run (its connection kept
// alive between the posts) plus the 50 row reads and updates through ODBC.
// Both reach the stand-in directly and through the latency relay at 0, 25 and
// 50 ms each way, where a provider across the internet is. Prints messages
// per second, the time ratio to the floor (targets: 1.3 on loopback, 1.1 at
// 25 ms), the round trips per message the relay counted (target 1.3 at
// 25 ms) and the peak memory of the agent's runs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/channels/send_loop.h"
#include "agent/channels/wechat_client.h"
#include "agent/compose/mess_channel.h"
#include "agent/compose/mess_queue.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "bench/rate_reporter.h"
#include "testing/odbc/standin.h"
#include "testing/providers/provider_process.h"
#include "tests/gbk_text.h"
#include "tests/temp_folder.h"

namespace {

constexpr int kMessages = 50;
constexpr std::size_t kWork = 128000;
constexpr char kOpenId[] = "oAbCdEfGhIjKlMnOpQrStUvWxYz0";
constexpr char kValues[] = "SF1001|T9|03-05|上海|张三|03-06|10:30|李四|C001|某公司|北京|";

struct Setup {
  Setup();
  TempFolder folder;
  std::optional<standin::Installation> standin;
  std::unique_ptr<providers::Process> wechat;
  std::unique_ptr<providers::Process> proxy;
  std::unique_ptr<DbConnection> connection;
  std::string token;  // the floor's own token, fetched once
  std::string body;   // the template message JSON the agent composes
  bool ok = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One libcurl handle: its connection stays open from one post to the next.
struct CurlHandle {
  CurlHandle() : curl(curl_easy_init()) {}
  ~CurlHandle() { curl_easy_cleanup(curl); }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* curl;
};

std::string CurlPost(const Setup& s, CurlHandle& handle, int port, const std::string& target,
                     const std::string& body, bool json) {
  std::string answer;
  CURL* curl = handle.curl;
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, s.wechat->CaFile().c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_slist* headers = nullptr;
  if (json) headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  return answer;
}

Setup::Setup() {
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  standin = standin::Installation::Create(folder.path(), {}, &error);
  if (!standin || !standin->Activate(&error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return;
  }
  wechat = providers::Start("wechat", folder.path(),
                            {"--tls", "--appid", "wxbench000000001", "--secret", "secret-1",
                             // the floor's token and the agent's both stay valid
                             "--grace", "100000"},
                            &error);
  if (!wechat) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return;
  }
  proxy = providers::StartLatencyProxy(folder.path(), wechat->port(), 0, &error);
  if (!proxy) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return;
  }
  ::setenv("SSL_CERT_FILE", wechat->CaFile().c_str(), 1);
  if (!CreateDbEnvironment() || !SetDbSetting(g_szDsn, standin->dsn()) ||
      !SetDbSetting(g_szUid, "sa") || !SetDbSetting(g_szPwd, "")) {
    return;
  }
  connection = std::make_unique<DbConnection>();
  if (!connection->Open()) return;
  g_messChannel.LoadMessDefine(gbk_text::Gbk(
      "服务器=127.0.0.1\r\n端口=" + std::to_string(wechat->port()) +
      "\r\n是SSL=1\r\nappid=wxbench000000001\r\nsecret=secret-1\r\n"
      "<MESS_DEFINE>\r\n<NAME>签收通知</NAME>\r\n<TEMP_ID>TMPL-SIGN</TEMP_ID>\r\n"
      "<URL>https://m.example/d</URL>\r\n"
      "<MODEL>{{first.DATA}} 单号：{{keyword1.DATA}} 签收人：{{keyword2.DATA}}</MODEL>\r\n"
      "<PARAM>\r\nfirst={客户名称}您好，您的快件已签收#FF0000\r\nkeyword1={运单号}\r\n"
      "keyword2={签收人}\r\nremark=感谢使用\r\n</PARAM>\r\n</MESS_DEFINE>\r\n"));
  MessRecord record;
  record.type = 2;
  CopyField(record.openId, kOpenId);
  CopyField(record.param, gbk_text::Gbk(kValues));
  if (g_messChannel.MadeJsMess(record) == 0) return;
  body = record.param;
  CurlHandle handle;
  const std::string answer = CurlPost(
      *this, handle, wechat->port(), "/cgi-bin/token",
      "grant_type=client_credential&appid=wxbench000000001&secret=secret-1", false);
  const std::size_t at = answer.find("\"access_token\": \"");
  if (at == std::string::npos) return;
  token = answer.substr(at + 17, answer.find('"', at + 17) - at - 17);
  ok = true;
}

Setup& Bench() {
  static Setup setup;
  return setup;
}

// Queues the 50 pending rows of one run; returns their ids.
std::vector<int> QueueRows(Setup& s) {
  std::vector<int> ids;
  CMessQueue queue(&g_messChannel, *s.connection);
  for (int i = 0; i < kMessages; ++i) {
    MessRecord record;
    record.clientId = 7;
    record.refId = 1000 + i;
    record.type = 2;
    CopyField(record.openId, kOpenId);
    CopyField(record.param, gbk_text::Gbk(kValues));
    if (queue.SetMess(record)) ids.push_back(record.iid);
  }
  return ids;
}

// The benchmark's argument: the relay's one-way time in milliseconds, or -1
// for the stand-in's own port. Returns the port to use.
int Route(Setup& s, const benchmark::State& state) {
  const int delay = static_cast<int>(state.range(0));
  if (delay < 0) return s.wechat->port();
  s.proxy->WriteNamed("delay", std::to_string(delay));
  return s.proxy->port();
}

// Connections and client flights the relay has counted so far.
struct RelayCounts {
  long connections = 0;
  long flights = 0;
};

RelayCounts ReadCounts(const Setup& s) {
  const std::string text = s.proxy->ReadNamed("stats");
  RelayCounts counts;
  std::sscanf(text.c_str(), "{\"connections\": %ld, \"flights\": %ld}", &counts.connections,
              &counts.flights);
  return counts;
}

// Round trips per message as the relay saw them, over the benchmark's runs.
void CountRoundTrips(const Setup& s, benchmark::State& state, const RelayCounts& before) {
  if (state.range(0) < 0) return;
  const RelayCounts after = ReadCounts(s);
  const double messages = static_cast<double>(state.iterations()) * kMessages;
  state.counters["round_trips_per_message"] =
      static_cast<double>(after.connections - before.connections + after.flights - before.flights) /
      messages;
  state.counters["connections_per_run"] =
      static_cast<double>(after.connections - before.connections) /
      static_cast<double>(state.iterations());
}

void BM_SendRun_Agent(benchmark::State& state) {
  Setup& s = Bench();
  if (!s.ok) return state.SkipWithError("setup failed");
  auto work = std::make_unique<char[]>(kWork);
  g_messChannel.port = Route(s, state);
  const RelayCounts before = ReadCounts(s);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<int> ids = QueueRows(s);
    lastSentIid = static_cast<std::uint32_t>(ids.front() - 1);
    state.ResumeTiming();
    const int delivered = DoMessSend(*s.connection, work.get(), kWork);
    if (delivered != kMessages) return state.SkipWithError("not every message was delivered");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  CountRoundTrips(s, state, before);
}

void BM_SendRun_CurlFloor(benchmark::State& state) {
  Setup& s = Bench();
  if (!s.ok) return state.SkipWithError("setup failed");
  const std::string target = "/cgi-bin/message/template/send?access_token=" + s.token;
  const int port = Route(s, state);
  const RelayCounts before = ReadCounts(s);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<int> queued = QueueRows(s);
    state.ResumeTiming();
    CurlHandle handle;
    std::vector<std::uint32_t> ids;
    {
      DbStatement st;
      const std::string sql = "SELECT TOP 50 iid FROM qorvu.dbo.wc_mess WHERE nstate=0 AND iid>" +
                              std::to_string(queued.front() - 1) + " ORDER BY iid";
      std::uint32_t iid = 0;
      if (st.Allocate(*s.connection) && st.Execute(sql.c_str()) && st.BindUInt32(1, iid)) {
        while (st.Fetch()) ids.push_back(iid);
      }
    }
    for (const std::uint32_t id : ids) {
      DbStatement st;
      const std::string sql =
          "SELECT nstate,ntype,copenid,curl,cparam FROM qorvu.dbo.wc_mess WHERE iid=" +
          std::to_string(id);
      std::int32_t nstate = 0, ntype = 0;
      char openId[32], url[256], param[1024];
      if (!st.Allocate(*s.connection) || !st.Execute(sql.c_str())) continue;
      st.BindInt32(1, nstate);
      st.BindInt32(2, ntype);
      st.BindText(3, openId);
      st.BindText(4, url);
      st.BindText(5, param);
      st.Fetch();
      st.Free();
      const std::string answer = CurlPost(s, handle, port, target, s.body, true);
      if (answer.find("\"errcode\": 0") == std::string::npos) {
        return state.SkipWithError("the stand-in refused the floor's message");
      }
      const std::string update =
          "UPDATE qorvu.dbo.wc_mess SET ctext='x',msgid='1',nstate=1,dsdate=GETDATE() WHERE iid=" +
          std::to_string(id);
      RunChange(*s.connection, update.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  CountRoundTrips(s, state, before);
}

constexpr int kDelays[] = {-1, 0, 25, 50};

void Routes(benchmark::internal::Benchmark* b) {
  for (const int delay : kDelays) b->Arg(delay);
}

BENCHMARK(BM_SendRun_CurlFloor)->Apply(Routes)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_SendRun_Agent)->Apply(Routes)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->UseRealTime();

// Peak resident memory since the last reset, in KiB (VmHWM).
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Bench().ok) return 1;
  // A warm-up run fetches the agent's token, as every later run finds it cached.
  {
    auto work = std::make_unique<char[]>(kWork);
    QueueRows(Bench());
    lastSentIid = 0;
    DoMessSend(*Bench().connection, work.get(), kWork);
  }
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter, "BM_SendRun_CurlFloor");
  // The agent's peak memory during its runs: the high-water mark is reset first.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakKib();
  benchmark::RunSpecifiedBenchmarks(&reporter, "BM_SendRun_Agent");
  const long peak = PeakKib();
  for (const int delay : kDelays) {
    const std::string name = "/" + std::to_string(delay) + "/iterations:3/real_time";
    const double agent = reporter.Rate("BM_SendRun_Agent" + name);
    const double floor = reporter.Rate("BM_SendRun_CurlFloor" + name);
    if (agent <= 0 || floor <= 0) continue;
    char route[48];
    if (delay < 0) {
      std::snprintf(route, sizeof route, "loopback");
    } else {
      std::snprintf(route, sizeof route, "relay at %d ms each way", delay);
    }
    std::printf("send run of %d WeChat messages over TLS, %s: agent %.1f messages/s, floor "
                "(libcurl keep-alive + ODBC) %.1f messages/s, time ratio %.2f%s\n",
                kMessages, route, agent, floor, floor / agent,
                delay < 0 ? " (target <= 1.30)" : delay == 25 ? " (target <= 1.10)" : "");
    if (delay >= 0) {
      std::printf("  round trips per message: agent %.2f, floor %.2f%s\n",
                  reporter.Counter("BM_SendRun_Agent" + name, "round_trips_per_message"),
                  reporter.Counter("BM_SendRun_CurlFloor" + name, "round_trips_per_message"),
                  delay == 25 ? " (target <= 1.30)" : "");
    }
  }
  std::printf("peak resident memory during the agent's runs: %ld KiB (%ld KiB at their start)\n",
              peak, before);
  benchmark::Shutdown();
  return 0;
}
