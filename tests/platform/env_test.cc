#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <thread>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fake_env.h"
#include "tests/temp_folder.h"

namespace platform {
namespace {

TEST(EnvTest, FilesAndFolders) {
  TempFolder tmp;
  Env* env = Env::Default();
  std::string sub = tmp.path() + "/sub";
  std::string file = tmp.path() + "/a.txt";

  EXPECT_FALSE(env->Exists(sub));
  ASSERT_TRUE(env->CreateFolder(sub));
  EXPECT_TRUE(env->Exists(sub));
  EXPECT_FALSE(env->CreateFolder(sub));  // already there

  {
    auto f = env->OpenAppend(file);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Append("one"));
  }
  {
    auto f = env->OpenAppend(file);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Append(std::string_view("\0two", 4)));
  }
  std::string data;
  ASSERT_TRUE(env->ReadFile(file, 1000, &data));
  EXPECT_EQ(data, std::string("one\0two", 7));
  ASSERT_TRUE(env->ReadFile(file, 2, &data));
  EXPECT_EQ(data, "on");

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env->ListFolder(tmp.path(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_TRUE(entries[0].isRegular);
  EXPECT_TRUE(entries[0].statusKnown);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isFolder);
  EXPECT_FALSE(entries[1].isRegular);

  // Only regular files are read: a FIFO without a writer would block.
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(env->ReadFile(fifo, 10, &data));
  EXPECT_FALSE(env->ReadFile("/dev/zero", 10, &data));
  EXPECT_FALSE(env->ReadFile(sub, 10, &data));
  ASSERT_EQ(::unlink(fifo.c_str()), 0);

  // Replaced whole, with nothing left beside it.
  ASSERT_TRUE(env->ReplaceFile(file, "new"));
  ASSERT_TRUE(env->ReadFile(file, 10, &data));
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(env->Exists(file + ".new"));
  EXPECT_FALSE(env->ReplaceFile(tmp.path() + "/missing/x", "y"));

  EXPECT_TRUE(env->DeleteFile(file));
  EXPECT_FALSE(env->DeleteFile(file));
  EXPECT_FALSE(env->ReadFile(file, 10, &data));
  EXPECT_FALSE(env->ListFolder(tmp.path() + "/missing", &entries));
  EXPECT_EQ(env->OpenAppend(tmp.path() + "/missing/x.txt"), nullptr);
}

TEST(EnvTest, ProgramPathAndFolder) {
  Env* env = Env::Default();
  std::string path = env->ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(env->Exists(path));
  std::string folder = ProgramFolder(env);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), kPathSeparator);
  EXPECT_EQ(path.compare(0, folder.size(), folder), 0);

  FakeClockEnv fake;
  fake.SetProgramPath("");
  EXPECT_EQ(ProgramFolder(&fake), "");
  fake.SetProgramPath("/opt/qorvu/CSTessaly");
  EXPECT_EQ(ProgramFolder(&fake), "/opt/qorvu/");
}

TEST(EnvTest, FakeClockCrossesMidnight) {
  FakeClockEnv env;
  env.SetLocalTime({2026, 12, 31, 23, 59, 59, 900});
  LocalTime t = env.LocalNow();
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.millisecond, 900);
  std::uint64_t tick = env.TickCount();
  env.Advance(200);
  t = env.LocalNow();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.millisecond, 100);
  EXPECT_EQ(env.TickCount() - tick, 200u);
  LocalTime back = env.ToLocal(env.WallSeconds());
  EXPECT_EQ(back.day, 1);
}

// The real clock against the C library's own reading of the same moment: a
// wrong month, hour or day would not match.
TEST(EnvTest, RealClockAgreesWithTheCLibrary) {
  Env* env = Env::Default();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const LocalTime t = env->LocalNow();
    const std::int64_t wall = env->WallSeconds();
    if (std::time(nullptr) != before) continue;  // a second turned over: read again
    std::tm c{};
    ASSERT_NE(::localtime_r(&before, &c), nullptr);
    EXPECT_EQ(t.year, c.tm_year + 1900);
    EXPECT_EQ(t.month, c.tm_mon + 1);
    EXPECT_EQ(t.day, c.tm_mday);
    EXPECT_EQ(t.hour, c.tm_hour);
    EXPECT_EQ(t.minute, c.tm_min);
    EXPECT_EQ(t.second, c.tm_sec);
    EXPECT_LT(t.millisecond, 1000);
    EXPECT_EQ(wall, static_cast<std::int64_t>(before));
    // Seconds back to local time the same way.
    const LocalTime back = env->ToLocal(wall);
    EXPECT_EQ(back.hour, c.tm_hour);
    EXPECT_EQ(back.day, c.tm_mday);
    break;
  }
  // The tick count moves on in milliseconds.
  const std::uint64_t a = env->TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint64_t b = env->TickCount();
  EXPECT_GE(b - a, 25u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
}  // namespace platform
