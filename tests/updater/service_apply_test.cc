// The update program's service operations on the fake service manager, and
// unpacking and file replacement on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/temp_folder.h"
#include "tests/updater/update_server_process.h"
#include "updater/apply.h"
#include "updater/service_control.h"

namespace updater {
namespace {

using platform::ServiceErrc;
using platform::ServiceState;

class ServiceControlTest : public ::testing::Test {
 protected:
  void Unit(std::vector<ServiceState> states, std::vector<ServiceState> afterStop = {ServiceState::kStopped},
            std::vector<ServiceState> afterStart = {ServiceState::kRunning}) {
    platform::FakeServiceManager::Unit unit;
    unit.programPath = "/opt/qorvu/CSTessaly";
    unit.states = std::move(states);
    unit.afterStop = std::move(afterStop);
    unit.afterStart = std::move(afterStart);
    manager_.SetUnit("CSTessaly", unit);
  }
  ServiceWaits Waits() {
    ServiceWaits waits;
    waits.maxPolls = 3;
    waits.sleep = [this](int ms) { slept_ += ms; };
    return waits;
  }
  platform::FakeServiceManager manager_;
  int slept_ = 0;
};

TEST_F(ServiceControlTest, StopResults) {
  struct Case {
    const char* name;
    std::vector<ServiceState> states;
    std::vector<ServiceState> afterStop;
    int result;
    int slept;
  } cases[] = {
      {"stops after pending", {ServiceState::kRunning},
       {ServiceState::kStopPending, ServiceState::kStopPending, ServiceState::kStopped}, 1, 2000},
      {"already stopped", {ServiceState::kStopped}, {}, 0, 0},
      {"pending beyond the bound", {ServiceState::kRunning}, {ServiceState::kStopPending}, kServiceFailed, 3000},
      {"ends running", {ServiceState::kRunning}, {ServiceState::kRunning}, kServiceFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slept_ = 0;
    Unit(c.states, c.afterStop);
    EXPECT_EQ(StopServiceAndWait(manager_, "CSTessaly", Waits()), c.result);
    EXPECT_EQ(slept_, c.slept);
  }
  EXPECT_EQ(StopServiceAndWait(manager_, "", Waits()), 1);
  EXPECT_EQ(StopServiceAndWait(manager_, "NoSuchUnit", Waits()), kServiceNotFound);
}

TEST_F(ServiceControlTest, StartResults) {
  struct Case {
    const char* name;
    std::vector<ServiceState> states;
    std::vector<ServiceState> afterStart;
    int result;
  } cases[] = {
      {"starts after pending", {ServiceState::kStopped}, {ServiceState::kStartPending, ServiceState::kRunning}, 4},
      {"already running", {ServiceState::kRunning}, {}, 0},
      {"fails while starting", {ServiceState::kStopped}, {ServiceState::kStartPending, ServiceState::kStopped},
       kServiceFailed},
      {"pending beyond the bound", {ServiceState::kStopped}, {ServiceState::kStartPending}, kServiceFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit(c.states, {}, c.afterStart);
    EXPECT_EQ(StartServiceAndWait(manager_, "CSTessaly", Waits()), c.result);
  }
  EXPECT_EQ(StartServiceAndWait(manager_, "", Waits()), 4);
  manager_.startResult = {ServiceErrc::kCommandFailed, "no"};
  Unit({ServiceState::kStopped});
  EXPECT_EQ(StartServiceAndWait(manager_, "CSTessaly", Waits()), kServiceFailed);
}

TEST_F(ServiceControlTest, StateAndFolder) {
  Unit({ServiceState::kPaused});
  EXPECT_EQ(QueryServiceState(manager_, "CSTessaly"), 7);
  EXPECT_EQ(QueryServiceState(manager_, ""), 4);
  EXPECT_EQ(QueryServiceState(manager_, "NoSuchUnit"), kServiceNotFound);
  char path[255];
  EXPECT_EQ(GetServiceFolder(manager_, "CSTessaly", path, sizeof path), 0);
  EXPECT_STREQ(path, "/opt/qorvu/CSTessaly");
  char small[20];
  EXPECT_EQ(GetServiceFolder(manager_, "CSTessaly", small, sizeof small), kServiceFailed);
  manager_.openResult = {ServiceErrc::kNoServiceManager, ""};
  EXPECT_EQ(QueryServiceState(manager_, "CSTessaly"), kServiceNoManager);
  EXPECT_EQ(GetServiceFolder(manager_, "CSTessaly", path, sizeof path), kServiceNoManager);
}

TEST(UnpackTest, OnlyACompleteZlibStreamThatFits) {
  const std::string text(10000, 'q');
  std::vector<unsigned char> packed(compressBound(text.size()));
  uLongf packedLength = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  const std::string stream(reinterpret_cast<char*>(packed.data()), packedLength);
  std::vector<char> out(20000);
  std::size_t length = 0;
  ASSERT_TRUE(Unpack(stream, out.data(), out.size(), &length));
  EXPECT_EQ(std::string(out.data(), length), text);
  EXPECT_FALSE(Unpack(stream.substr(0, stream.size() - 4), out.data(), out.size(), &length));
  EXPECT_FALSE(Unpack(stream, out.data(), 9999, &length));
  EXPECT_FALSE(Unpack("PK\x03\x04 not a zlib stream", out.data(), out.size(), &length));
  EXPECT_FALSE(Unpack("", out.data(), out.size(), &length));
}

TEST(ReplaceFileTest, KeepsModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder.path() + "/CSTessaly";
  update_test::WriteFile(path, "old");
  ::chmod(path.c_str(), 0700);
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(path, "new program", &error)) << error;
  EXPECT_EQ(update_test::ReadFile(path), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(ReplaceFileAtomically(folder.path() + "/fresh", "x", &error));
  ASSERT_EQ(::stat((folder.path() + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(ReplaceFileAtomically(folder.path() + "/missing/CSTessaly", "x", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace updater
