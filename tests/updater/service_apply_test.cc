// The update program's service operations on the fake service manager, and
// unpacking and program file replacement on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_file.h"
#include "platform/service_manager.h"
#include "tests/temp_folder.h"
#include "tests/updater/update_server_process.h"
#include "updater/apply.h"
#include "updater/service_control.h"

namespace updater {
namespace {

using platform::ServiceErrc;
using platform::ServiceState;

// Fixture that drives the service functions against a FakeServiceManager, with one unit named
// CSTessaly that each helper call reconfigures and a sleep counter in place of real waiting.
class ServiceControlTest : public ::testing::Test {
 protected:
  // Builds the unit from three state lists: the states it reports before any command, after a stop
  // and after a start. Each call passes the unit to SetUnit again, so every case in a loop sets up
  // its own states.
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
    // Records the requested milliseconds instead of sleeping, so the tests run instantly and can
    // check the total wait. With maxPolls at 3, the expected totals below imply 1000 ms per wait.
    waits.sleep = [this](int ms) { slept_ += ms; };
    return waits;
  }
  platform::FakeServiceManager manager_;
  int slept_ = 0;
};

// Each case gives the states and the expected return value and total sleep. Two StopPending states
// before Stopped give 2000; StopPending that never ends uses all 3 polls, 3000; a unit that stays
// Running fails without sleeping.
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
    // slept_ belongs to the fixture and would otherwise carry over from the previous case.
    slept_ = 0;
    Unit(c.states, c.afterStop);
    EXPECT_EQ(StopServiceAndWait(manager_, "CSTessaly", Waits()), c.result);
    EXPECT_EQ(slept_, c.slept);
  }
  // An empty name returns 1, the same value as the successful stop above, without looking up any
  // unit.
  EXPECT_EQ(StopServiceAndWait(manager_, "", Waits()), 1);
  EXPECT_EQ(StopServiceAndWait(manager_, "NoSuchUnit", Waits()), kServiceNotFound);
}

// The expected values here are the same constants the other tests use; sleep totals are not
// checked.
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
  // An empty name returns 4, the same value as a successful start.
  EXPECT_EQ(StartServiceAndWait(manager_, "", Waits()), 4);
  // startResult stays on manager_ after this line; the Unit call below only replaces the unit, so
  // the start command itself fails.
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
  // "/opt/qorvu/CSTessaly" is 20 characters and needs 21 bytes with its terminator, so a 20-byte
  // buffer is refused rather than filled with a cut-off path.
  char small[20];
  EXPECT_EQ(GetServiceFolder(manager_, "CSTessaly", small, sizeof small), kServiceFailed);
  // When opening the manager fails, both the state query and the folder lookup return
  // kServiceNoManager before reaching the unit.
  manager_.openResult = {ServiceErrc::kNoServiceManager, ""};
  EXPECT_EQ(QueryServiceState(manager_, "CSTessaly"), kServiceNoManager);
  EXPECT_EQ(GetServiceFolder(manager_, "CSTessaly", path, sizeof path), kServiceNoManager);
}

// Unpack must accept only a whole zlib stream whose output fits the given capacity.
TEST(UnpackTest, OnlyACompleteZlibStreamThatFits) {
  const std::string text(10000, 'q');
  // compressBound gives room for the worst case; compress then lowers packedLength to the real
  // size.
  std::vector<unsigned char> packed(compressBound(text.size()));
  uLongf packedLength = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  const std::string stream(reinterpret_cast<char*>(packed.data()), packedLength);
  std::vector<char> out(20000);
  std::size_t length = 0;
  ASSERT_TRUE(Unpack(stream, out.data(), out.size(), &length));
  EXPECT_EQ(std::string(out.data(), length), text);
  // Dropping the last 4 bytes removes the stream's Adler-32 trailer, so the data is incomplete and
  // Unpack must fail.
  EXPECT_FALSE(Unpack(stream.substr(0, stream.size() - 4), out.data(), out.size(), &length));
  // Capacity 9999 is one byte short of the 10000 bytes of output.
  EXPECT_FALSE(Unpack(stream, out.data(), 9999, &length));
  EXPECT_FALSE(Unpack("PK\x03\x04 not a zlib stream", out.data(), out.size(), &length));
  EXPECT_FALSE(Unpack("", out.data(), out.size(), &length));
}

// Lists the names in a folder, sorted, because directory_iterator returns them in no set order.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramFilesTest, KeepsModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  platform::ProgramFiles* files = platform::ProgramFiles::Default();
  const std::string path = folder.path() + "/CSTessaly";
  update_test::WriteFile(path, "old");
  ::chmod(path.c_str(), 0700);
  std::string error;
  // A replaced file keeps its earlier permission bits, 0700 here.
  ASSERT_TRUE(files->Replace(path, "new program", &error)) << error;
  EXPECT_EQ(update_test::ReadFile(path), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A file that did not exist before is created with mode 0755.
  ASSERT_TRUE(files->Replace(folder.path() + "/fresh", "x", &error));
  ASSERT_EQ(::stat((folder.path() + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Only the two programs remain, so no temporary file is left beside them.
  EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"CSTessaly", "fresh"}));
  EXPECT_FALSE(files->Replace(folder.path() + "/missing/CSTessaly", "x", &error));
  // rfind with position 0 tests for a prefix: the error names the temporary path beside the
  // target, followed by the system's error text.
  EXPECT_EQ(error.rfind(folder.path() + "/missing/CSTessaly.qorvu-new-", 0), 0u) << error;
  EXPECT_NE(error.find(": No such file or directory"), std::string::npos) << error;
}

// The unit's program path is a link (to a versioned build, say): the file it
// leads to gets the new program, the link stays a link.
TEST(ProgramFilesTest, ALinkedProgramIsReplacedWhereTheLinkLeads) {
  TempFolder folder;
  ::mkdir((folder.path() + "/builds").c_str(), 0755);
  const std::string real = folder.path() + "/builds/CSTessaly-3.80";
  const std::string link = folder.path() + "/CSTessaly";
  update_test::WriteFile(real, "old");
  // The link target is relative, so it resolves against the link's own folder.
  ASSERT_EQ(::symlink("builds/CSTessaly-3.80", link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(platform::ProgramFiles::Default()->Replace(link, "new", &error)) << error;
  struct stat st {};
  // lstat, unlike stat, reports on the link itself, so this checks that the link was not replaced
  // by a plain file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(update_test::ReadFile(real), "new");
  // The builds folder holds only the real file afterwards.
  EXPECT_EQ(Entries(folder.path() + "/builds"), std::vector<std::string>{"CSTessaly-3.80"});
}

// What a replacement killed before its rename leaves: only files of exactly
// that form, of that file, are removed.
TEST(ProgramFilesTest, LeftoversOfAKilledReplacementAreRemoved) {
  TempFolder folder;
  const std::string path = folder.path() + "/CSTessaly";
  update_test::WriteFile(path, "program");
  // Only two names here have the exact prefix with a six-character suffix; the 3- and 7-character
  // suffixes, the other program's stem and the different infix must stay.
  for (const char* name : {"CSTessaly.qorvu-new-a1B2c3", "CSTessaly.qorvu-new-zzzzzz", "CSTessaly.qorvu-new-abc",
                           "CSTessaly.qorvu-new-abcdefg", "CSQorvuServer.qorvu-new-a1B2c3", "CSTessaly.XXa1B2c3"}) {
    update_test::WriteFile(folder.path() + "/" + name, "partial");
  }
  ::mkdir((folder.path() + "/CSTessaly.qorvu-new-folder").c_str(), 0755);
  // The folder and this link both have six-character suffixes but are not regular files, so they
  // must be kept.
  ASSERT_EQ(::symlink("CSTessaly", (folder.path() + "/CSTessaly.qorvu-new-linked").c_str()), 0);
  // The return value is the count removed: the a1B2c3 and zzzzzz files.
  EXPECT_EQ(platform::ProgramFiles::Default()->RemoveLeftovers(path), 2);
  EXPECT_EQ(Entries(folder.path()),
            (std::vector<std::string>{"CSQorvuServer.qorvu-new-a1B2c3", "CSTessaly", "CSTessaly.XXa1B2c3",
                                      "CSTessaly.qorvu-new-abc", "CSTessaly.qorvu-new-abcdefg",
                                      "CSTessaly.qorvu-new-folder", "CSTessaly.qorvu-new-linked"}));
}

// A full disk: the old program stays, nothing is left beside it, and the
// reason comes back in words. On a small tmpfs, which needs root.
TEST(ProgramFilesTest, AFullDiskKeepsTheOldFileAndSaysWhy) {
  TempFolder folder;
  const std::string disk = folder.path() + "/disk";
  ::mkdir(disk.c_str(), 0755);
  // A 256 KiB tmpfs gives a disk that fills quickly; if the mount fails, the test is skipped
  // rather than failed.
  if (std::system(("mount -t tmpfs -o size=256k qorvu-test " + disk + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  }
  const std::string path = disk + "/CSTessaly";
  update_test::WriteFile(path, "old program");
  std::string error;
  // 1 << 20 is 1048576 bytes, four times the 256 KiB disk, so writing the new program must run out
  // of space.
  const bool replaced = platform::ProgramFiles::Default()->Replace(path, std::string(1 << 20, 'n'), &error);
  const std::string old = update_test::ReadFile(path);
  const std::vector<std::string> entries = Entries(disk);
  // The file and the listing are read before unmounting, since the tmpfs contents vanish with it;
  // the checks come after so none of them stand between the mount and its umount.
  if (std::system(("umount " + disk).c_str()) != 0) ADD_FAILURE() << "umount " << disk;
  EXPECT_FALSE(replaced);
  EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
  EXPECT_EQ(old, "old program");
  EXPECT_EQ(entries, std::vector<std::string>{"CSTessaly"});
}

}  // namespace
}  // namespace updater
