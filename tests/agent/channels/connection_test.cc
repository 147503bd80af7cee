// How a send run holds its connections to the providers: one for the whole
// run while a provider keeps it open, a new one (resuming the TLS session)
// when the provider has ended it, none kept after a failed exchange; and
// every message goes exactly once whatever happens to the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent/channels/send_loop.h"
#include "agent/net/kept_connections.h"
#include "tests/agent/channels/delivery_fixture.h"

namespace delivery_test {
namespace {

struct Counts {
  int connections = 0;
  int resumed = 0;
};

// What the stand-in counted: connections accepted, TLS sessions resumed.
Counts CountsOf(const providers::Process& provider) {
  Counts counts;
  std::sscanf(provider.ReadNamed("connections").c_str(), "{\"connections\": %d, \"resumed\": %d}",
              &counts.connections, &counts.resumed);
  return counts;
}

class ConnectionTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    lastSentIid = 0;
  }
  int Run() { return DoMessSend(connection_, work_.get(), kWork); }
  // One row through the senders on the given connections, as a run sends it.
  bool SendRow(int iid, HttpKeptConnections* kept) {
    CMessQueue queue = Queue();
    MessRecord record;
    record.iid = iid;
    return SendQueued(queue, record, platform::Env::Default(), nullptr, kept);
  }
  // New connections the stand-in accepted since before.
  static int NewConnections(const providers::Process& provider, const Counts& before) {
    return CountsOf(provider).connections - before.connections;
  }
};

TEST_F(ConnectionTest, ARunOfFiftyUsesOneConnectionAndTheNextRunResumesItsSession) {
  std::vector<int> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(Queue(kOpenId));
  const Counts before = CountsOf(WeChat());
  EXPECT_EQ(Run(), 50);
  // The token and the 50 messages, over one connection.
  EXPECT_EQ(NewConnections(WeChat(), before), 1);
  EXPECT_EQ(WeChat().Records().size(), 50u);
  for (const int row : rows) EXPECT_EQ(ReadRow(row).nstate, 1);

  // The run closed it; the next one connects anew and resumes the session.
  Queue(kOpenId);
  const Counts second = CountsOf(WeChat());
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(NewConnections(WeChat(), second), 1);
  EXPECT_EQ(CountsOf(WeChat()).resumed - second.resumed, 1);
}

TEST_F(ConnectionTest, SmsGatewayAndTencentKeepTheirConnectionForTheRun) {
  for (const bool tencent : {false, true}) {
    SCOPED_TRACE(tencent ? "Tencent Cloud SMS" : "SMS gateway");
    if (tencent) {
      LoadTencent();
    } else {
      LoadSms();
    }
    const providers::Process& sms = tencent ? Tencent() : Sms();
    std::vector<int> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(Queue(kMobile));
    const Counts before = CountsOf(sms);
    EXPECT_EQ(Run(), 4);
    EXPECT_EQ(NewConnections(sms, before), 1);
    EXPECT_EQ(sms.Records().size(), 4u);
    for (const int row : rows) EXPECT_EQ(ReadRow(row).nstate, 1);
  }
}

TEST_F(ConnectionTest, AServerThatEndsTheConnectionGetsANewOneAndEveryMessageOnce) {
  // "Connection: close" on every answer: a connection per exchange.
  WeChat().SetControl(R"({"connection":"close"})");
  std::vector<int> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(Queue(kOpenId));
  Counts before = CountsOf(WeChat());
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(NewConnections(WeChat(), before), 6);  // the token's and five messages'
  EXPECT_EQ(WeChat().Records().size(), 5u);

  // A server that closes a kept connection after 0.3 s without a request:
  // the next message finds it closed, goes over a new one, and is taken once.
  WeChat().SetControl(R"({"idle":0.3})");
  WeChat().ClearRecords();
  const int first = Queue(kOpenId);
  const int second = Queue(kOpenId);
  before = CountsOf(WeChat());
  HttpKeptConnections kept;
  EXPECT_TRUE(SendRow(first, &kept));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(SendRow(second, &kept));
  EXPECT_EQ(NewConnections(WeChat(), before), 2);
  EXPECT_EQ(WeChat().Records().size(), 2u);
  EXPECT_EQ(ReadRow(first).nstate, 1);
  EXPECT_EQ(ReadRow(second).nstate, 1);
}

TEST_F(ConnectionTest, AFailedExchangeClosesTheConnectionARefusedMessageDoesNot) {
  struct Case {
    const char* control;    // the stand-in's answer to the second row
    const char* recipient;  // the second row's
    bool sent;
    int connections;        // over the three rows
  };
  const Case cases[] = {
      {R"({"fault":"http500"})", kOpenId, false, 2},
      {R"({"fault":"reset"})", kOpenId, false, 2},
      {R"({"fault":"badjson"})", kOpenId, false, 1},
      {"", kUnfollowedOpenId, false, 1},  // refused in a 200 answer: the connection is sound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + c.recipient);
    WeChat().SetControl("");
    const int first = Queue(kOpenId);
    const int second = Queue(c.recipient);
    const int third = Queue(kOpenId);
    const Counts before = CountsOf(WeChat());
    HttpKeptConnections kept;
    EXPECT_TRUE(SendRow(first, &kept));
    WeChat().SetControl(c.control);
    EXPECT_EQ(SendRow(second, &kept), c.sent);
    WeChat().SetControl("");
    EXPECT_TRUE(SendRow(third, &kept));
    EXPECT_EQ(NewConnections(WeChat(), before), c.connections);
    EXPECT_EQ(ReadRow(second).nstate, 0);
    EXPECT_EQ(ReadRow(third).nstate, 1);
  }
}

}  // namespace
}  // namespace delivery_test
