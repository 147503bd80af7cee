/*
 * Tests the POSIX console's stop-signal watch and the syslog-style event log. WatchStopSignals
 * installs handlers for one signal set, hands a caught signal to a callback on a thread other than
 * the one that raised it, allows only one watch at a time, and restores the default dispositions
 * when the returned handle is destroyed. The event log is pointed at a Unix datagram socket the
 * test binds itself, so each record can be read back.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/event_log.h"

namespace platform {
namespace {

// A null new action only reads the current disposition and changes nothing.
bool HandlerIsDefault(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(PosixConsoleTest, SignalReachesTheWatchThreadAndIsRestoredAfterwards) {
  auto console = NewPosixConsole();
  ASSERT_TRUE(HandlerIsDefault(SIGINT));
  std::promise<int> received;
  std::thread::id handlerThread;
  {
    auto watch = console->WatchStopSignals(StopSignalSet::kInterrupt, [&](int signal) {
      handlerThread = std::this_thread::get_id();
      received.set_value(signal);
    });
    ASSERT_NE(watch, nullptr);
    // The first watch is still alive inside this block, so a second request returns nullptr.
    EXPECT_EQ(console->WatchStopSignals(StopSignalSet::kFaceless, [](int) {}), nullptr)
        << "one watch at a time";
    EXPECT_TRUE(HandlerIsDefault(SIGTERM)) << "SIGTERM is not part of the interrupt set";
    ASSERT_EQ(::raise(SIGINT), 0);
    auto future = received.get_future();
    // The five-second bound makes a lost signal fail the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), SIGINT);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
  }
  EXPECT_TRUE(HandlerIsDefault(SIGINT));
  // A new watch may start once the old one is gone.
  // The faceless set stops on SIGTERM and ignores SIGHUP while it exists.
  auto again = console->WatchStopSignals(StopSignalSet::kFaceless, [](int) {});
  EXPECT_NE(again, nullptr);
  EXPECT_FALSE(HandlerIsDefault(SIGTERM));
  struct sigaction hup {};
  ::sigaction(SIGHUP, nullptr, &hup);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  again.reset();
  EXPECT_TRUE(HandlerIsDefault(SIGHUP));
  EXPECT_TRUE(HandlerIsDefault(SIGTERM));
}

TEST(EventLogTest, TypesMapToSyslogPriorities) {
  EXPECT_EQ(SyslogPriority(EventType::kError), LOG_ERR);
  EXPECT_EQ(SyslogPriority(EventType::kWarning), LOG_WARNING);
  EXPECT_EQ(SyslogPriority(EventType::kInformation), LOG_INFO);
  // A type value outside the known ones falls back to LOG_INFO.
  EXPECT_EQ(SyslogPriority(static_cast<EventType>(8)), LOG_INFO);
}

// A record reaches the syslog socket with the facility, the priority of its
// type, the source as identifier and the process id; without a daemon on
// the socket, Report says so.
TEST(EventLogTest, RecordsReachTheSyslogSocketAsSyslogWritesThem) {
  const std::string folder = ::testing::TempDir() + "qorvu-syslog-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/log";
  const int daemon = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(daemon, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size minus one bytes into the zeroed address keeps sun_path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(daemon, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto log = NewSyslogEventLog(path);
  const std::string tail = " CSTessaly[" + std::to_string(::getpid()) + "]: ";
  struct Case {
    EventType type;
    std::string priority;  // LOG_DAEMON (24) plus the type's level
  } cases[] = {{EventType::kError, "<27>"}, {EventType::kWarning, "<28>"},
               {EventType::kInformation, "<30>"}};
  for (const Case& c : cases) {
    EXPECT_TRUE(log->Report("CSTessaly", c.type, 1, "test record"));
    char buffer[512];
    // MSG_DONTWAIT makes recv fail at once unless Report had already sent the datagram before
    // returning.
    const ssize_t n = ::recv(daemon, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    const std::string record(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(record.rfind(c.priority, 0), 0u) << record;
    EXPECT_NE(record.find(tail + "test record"), std::string::npos) << record;
    // 11 is the length of "test record", so the record must end right after the text.
    EXPECT_EQ(record.size() - record.find(tail), tail.size() + 11) << "nothing after the text";
  }
  ::close(daemon);
  ::unlink(path.c_str());
  // With the socket closed and its path removed, Report returns false.
  EXPECT_FALSE(log->Report("CSTessaly", EventType::kError, 1, "nobody listens"));
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace platform
