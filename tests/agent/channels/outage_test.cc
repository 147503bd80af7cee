// A WeChat host that takes connections and never answers, seen from the run
// loop: the agent's own ticks (on a fake clock, jobs run on the loop's
// thread), the real send run against the WeChat stand-in and the stand-in
// courier database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/channels/send_loop.h"
#include "agent/channels/wechat_client.h"
#include "agent/host/agent_app.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"
#include "agent/host/workers.h"
#include "platform/console.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "tests/agent/channels/delivery_fixture.h"

namespace delivery_test {
namespace {

class OutageTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    lastSentIid = 0;
    g_nLoopMinute = 1;  // an update run every six ticks
    // Short time-outs stand for the interface's 40 s connect and 180 s receive.
    g_messChannel.wechatTimeouts = {1, 1000, 300};
  }
  void TearDown() override {
    g_log.SetEcho(nullptr);
    g_nLoopMinute = 10;
    DeliveryTest::TearDown();
  }

  // Runs the loop for `ticks` ticks; the host answers again from tick
  // `backAt` on. Returns the job of each tick that ran one: 'U' or 'S'.
  std::string RunTicks(int ticks, int backAt) {
    std::string jobs;
    g_log.SetEcho([&jobs](std::string_view entry) {
      if (entry.find("***Begin MessUpdateProc") != std::string_view::npos) jobs += 'U';
      if (entry.find("***Begin MessSendProc") != std::string_view::npos) jobs += 'S';
    });
    AgentAppDeps deps;
    deps.env = &clock_;
    deps.registry = &registry_;
    deps.host = ServiceHostDeps{&manager_, &eventLog_, &console_, &clock_};
    deps.journal = [](std::string_view) {};
    CAgentApp app(deps);
    app.SetScannerChain({});  // the update runs' work is not the point here
    RunLoopHooks hooks;
    int waits = 0;
    hooks.waitStop = [&](unsigned ms) {
      if (++waits > ticks) return 1;
      if (waits == backAt + 1) WeChat().SetControl("");
      clock_.Advance(ms);
      return 0;
    };
    hooks.startThread = [](std::function<void()> job) {
      job();
      return true;
    };
    hooks.initNetwork = [] { return 1; };
    hooks.probe = [] { return 1; };
    app.SetRunLoopHooks(hooks);
    app.Run();
    g_log.SetEcho(nullptr);
    g_log.SetJournal(nullptr);
    return jobs;
  }

  platform::FakeRegistry registry_;
  platform::FakeServiceManager manager_;
  platform::FakeEventLog eventLog_;
  platform::FakeConsole console_;
};

TEST_F(OutageTest, UpdateRunsKeepTheirTicksAndAFullBacklogGoesOnceTheHostAnswers) {
  for (const bool tokenCached : {false, true}) {
    SCOPED_TRACE(tokenCached ? "token cached" : "no token");
    lastSentIid = 0;
    ForgetToken(g_messChannel);
    if (tokenCached) {
      CMessQueue queue = Queue();
      ASSERT_TRUE(CheckToken(queue, &clock_));
    }
    std::vector<int> rows;
    for (int i = 0; i < 55; ++i) rows.push_back(Queue(kOpenId));  // more than a run takes
    WeChat().ClearRecords();
    ASSERT_TRUE(WeChat().SetControl(R"({"fault": "silent"})"));

    // Silent until tick 25. Send runs at ticks 1, 3, 7 and 15 each end at
    // their first row and hold the send ticks back 20, 40, 80, 160 s; the
    // run of tick 31 finds the host back and the next one the rest.
    const std::string jobs = RunTicks(34, 25);
    EXPECT_EQ(jobs, "USSUSUSUUUSSS") << "updates at ticks 0, 6, 12, 18, 24 and 30";
    for (const int iid : rows) EXPECT_EQ(ReadRow(iid).nstate, 1) << iid;
    EXPECT_EQ(WeChat().Records().size(), 55u) << "each message once";
  }
}

}  // namespace
}  // namespace delivery_test
