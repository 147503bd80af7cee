/*
 * Tests platform::Env's files, folders and clocks, and the fake clock. Using Env::Default() in a
 * temporary folder, it covers appending, bounded reads of regular files only, whole-file
 * replacement, listing and deletion. It then plants symbolic and hard links, owned by another
 * account when run as root, and checks that appends, replacements, deletions and private-folder
 * preparation leave the file behind them untouched. It also checks that new folders get mode 0750
 * and new files 0640. The clock tests step the fake clock across a year end and compare the real
 * clock with localtime_r.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
    // An explicit length keeps the embedded zero, which a C string would cut off.
    EXPECT_TRUE(f->Append(std::string_view("\0two", 4)));
  }
  std::string data;
  ASSERT_TRUE(env->ReadFile(file, 1000, &data));
  EXPECT_EQ(data, std::string("one\0two", 7));
  // A limit smaller than the file truncates the read instead of failing it.
  ASSERT_TRUE(env->ReadFile(file, 2, &data));
  EXPECT_EQ(data, "on");

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env->ListFolder(tmp.path(), &entries));
  // Entries are sorted because the listing order is not fixed.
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
  // A character device is refused like the FIFO and the folder, since neither is a regular file.
  EXPECT_FALSE(env->ReadFile("/dev/zero", 10, &data));
  EXPECT_FALSE(env->ReadFile(sub, 10, &data));
  ASSERT_EQ(::unlink(fifo.c_str()), 0);

  // Replaced whole, with nothing left beside it.
  ASSERT_TRUE(env->ReplaceFile(file, "new"));
  ASSERT_TRUE(env->ReadFile(file, 10, &data));
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(env->Exists(file + ".new"));
  // Replacement fails when the parent folder does not exist.
  EXPECT_FALSE(env->ReplaceFile(tmp.path() + "/missing/x", "y"));

  EXPECT_TRUE(env->DeleteFile(file));
  EXPECT_FALSE(env->DeleteFile(file));
  EXPECT_FALSE(env->ReadFile(file, 10, &data));
  EXPECT_FALSE(env->ListFolder(tmp.path() + "/missing", &entries));
  EXPECT_EQ(env->OpenAppend(tmp.path() + "/missing/x.txt"), nullptr);
}

// The service account may write into the folders the agent writes to; a run
// as root must then touch nothing that a link planted there leads to.
constexpr uid_t kOtherAccount = 65534;  // nobody

// A file the planted links aim at, outside the folder, and its content.
struct Outside {
  // Writes "untouched" into the target, so any write through a planted link would show up in
  // Content.
  explicit Outside(const std::string& path) : path(path) {
    auto f = Env::Default()->OpenAppend(path);
    if (f) f->Append("untouched");
  }
  std::string Content() const {
    std::string data;
    Env::Default()->ReadFile(path, 100, &data);
    return data;
  }
  std::string path;
};

// A symbolic link as the other account would plant it (owner changed when
// this runs as root, as CI does).
void PlantLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  // lchown changes the owner of the link itself, not of its target.
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(link.c_str(), kOtherAccount, kOtherAccount), 0);
  }
}

// lstat reports the link's own mode rather than its target's. The result keeps permission and
// special bits, and is 0 when nothing is there.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(EnvTest, WritesNeverFollowAPlantedLink) {
  TempFolder tmp;
  Env* env = Env::Default();
  const std::string logs = tmp.path() + "/LOG_WC";
  ASSERT_TRUE(env->CreateFolder(logs));
  EXPECT_EQ(ModeOf(logs), 0750u);
  Outside secret(tmp.path() + "/root-only.txt");
  ASSERT_EQ(::chmod(secret.path.c_str(), 0600), 0);

  // Appending: the day's file, or its folder, as a link; a second name.
  PlantLink(secret.path, logs + "/2026_12_09.txt");
  EXPECT_EQ(env->OpenAppend(logs + "/2026_12_09.txt"), nullptr);
  PlantLink(logs, tmp.path() + "/LOG_LINK");
  // A path through a linked folder is refused, and the next line checks that nothing was created
  // in the real folder.
  EXPECT_EQ(env->OpenAppend(tmp.path() + "/LOG_LINK/2026_12_10.txt"), nullptr);
  EXPECT_FALSE(env->Exists(logs + "/2026_12_10.txt"));
  ASSERT_EQ(::link(secret.path.c_str(), (logs + "/hard.txt").c_str()), 0);
  // A hard link has no link of its own to detect by name, yet OpenAppend refuses it as well.
  EXPECT_EQ(env->OpenAppend(logs + "/hard.txt"), nullptr);
  EXPECT_EQ(secret.Content(), "untouched");

  // A new file is for its owner and group only.
  { ASSERT_NE(env->OpenAppend(logs + "/2026_12_11.txt"), nullptr); }
  EXPECT_EQ(ModeOf(logs + "/2026_12_11.txt"), 0640u);

  // Replacing: the old fixed temporary name, and the file itself, as links.
  const std::string marks = tmp.path() + "/HourMarks.txt";
  // A link planted at the name with ".new" added must not receive the new content, yet the
  // replacement still succeeds.
  PlantLink(secret.path, marks + ".new");
  ASSERT_TRUE(env->ReplaceFile(marks, "2026-12-09 90000 0\n"));
  EXPECT_EQ(secret.Content(), "untouched");
  struct stat st {};
  ASSERT_EQ(::lstat(marks.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::unlink(marks.c_str()), 0);
  // When the target name is itself a link, replacement puts a regular file in its place.
  PlantLink(secret.path, marks);
  ASSERT_TRUE(env->ReplaceFile(marks, "x"));
  ASSERT_EQ(::lstat(marks.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced, not followed";
  EXPECT_EQ(secret.Content(), "untouched");
}

TEST(EnvTest, DeletionsStayInsideTheFolder) {
  TempFolder tmp;
  Env* env = Env::Default();
  const std::string logs = tmp.path() + "/LOG_WC";
  const std::string elsewhere = tmp.path() + "/elsewhere";
  ASSERT_TRUE(env->CreateFolder(logs));
  ASSERT_TRUE(env->CreateFolder(elsewhere));
  Outside outside(elsewhere + "/old.txt");
  { auto f = env->OpenAppend(logs + "/old.txt"); }
  PlantLink(outside.path, logs + "/link.txt");
  ASSERT_TRUE(env->CreateFolder(logs + "/sub"));
  PlantLink(elsewhere, tmp.path() + "/LOG_LINK");

  auto all = [](const FolderEntry&) { return true; };
  // A folder path that is a symbolic link is refused before anything inside it is offered.
  EXPECT_FALSE(env->DeleteFilesIn(tmp.path() + "/LOG_LINK", all)) << "a folder link is refused";
  EXPECT_EQ(outside.Content(), "untouched");

  std::vector<std::string> offered;
  // Only regular files reach the callback: the subfolder and the link are never offered, so both
  // remain.
  ASSERT_TRUE(env->DeleteFilesIn(logs, [&offered](const FolderEntry& e) {
    offered.push_back(e.name);
    return true;
  }));
  EXPECT_EQ(offered, std::vector<std::string>{"old.txt"}) << "only regular files are offered";
  EXPECT_FALSE(env->Exists(logs + "/old.txt"));
  EXPECT_TRUE(env->Exists(logs + "/sub"));
  EXPECT_NE(ModeOf(logs + "/link.txt"), 0u) << "the link stays";
  EXPECT_EQ(outside.Content(), "untouched");
}

TEST(EnvTest, PrivateFolderRefusesLinksAndForeignOwnersAndNarrowsItsMode) {
  TempFolder tmp;
  Env* env = Env::Default();
  std::string why;
  const std::string fresh = tmp.path() + "/fresh";
  // With creation off, a missing folder fails and is not made.
  EXPECT_FALSE(env->PreparePrivateFolder(fresh, false, "", &why));
  EXPECT_FALSE(env->Exists(fresh));
  ASSERT_TRUE(env->PreparePrivateFolder(fresh, true, "", &why)) << why;
  EXPECT_EQ(ModeOf(fresh), 0750u);

  const std::string wide = tmp.path() + "/wide";
  const std::string narrow = tmp.path() + "/narrow";
  ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
  // chmod follows mkdir because the umask can narrow the mode mkdir asks for.
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);  // as earlier versions made it
  ASSERT_EQ(::mkdir(narrow.c_str(), 0700), 0);
  ASSERT_TRUE(env->PreparePrivateFolder(wide, true, "", &why)) << why;
  EXPECT_EQ(ModeOf(wide), 0750u);
  ASSERT_TRUE(env->PreparePrivateFolder(narrow, true, "", &why)) << why;
  EXPECT_EQ(ModeOf(narrow), 0700u) << "a narrower mode stays";

  PlantLink(fresh, tmp.path() + "/link");
  EXPECT_FALSE(env->PreparePrivateFolder(tmp.path() + "/link", true, "", &why));
  // The why text gives the path and the reason, and the test compares it exactly.
  EXPECT_EQ(why, tmp.path() + "/link is a symbolic link");
  { auto f = env->OpenAppend(tmp.path() + "/file"); }
  EXPECT_FALSE(env->PreparePrivateFolder(tmp.path() + "/file", true, "", &why));
  EXPECT_EQ(why, tmp.path() + "/file is not a folder");

  // Changing an owner to another account needs root, so the rest of the test runs only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "owners other than this account need root";
  ASSERT_EQ(::chown(wide.c_str(), kOtherAccount, kOtherAccount), 0);
  // A folder owned by another account is refused unless that account is named as the service's
  // own.
  EXPECT_FALSE(env->PreparePrivateFolder(wide, true, "", &why));
  EXPECT_NE(why.find("belongs to uid 65534"), std::string::npos) << why;
  EXPECT_TRUE(env->PreparePrivateFolder(wide, true, "nobody", &why))
      << "the service's own account may own it";

  // A folder or file a run as root creates belongs to the service's account.
  const std::string made = tmp.path() + "/made";
  // As root, a new folder and files created in it are given to the named account, with mode 0640
  // for files.
  ASSERT_TRUE(env->PreparePrivateFolder(made, true, "nobody", &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherAccount);
  { ASSERT_NE(env->OpenAppend(made + "/2026_12_09.txt"), nullptr); }
  ASSERT_EQ(::stat((made + "/2026_12_09.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherAccount);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ProgramFolder ends with the separator and is a prefix of ProgramPath. An empty program path
// gives an empty folder.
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
  // The fake time starts at 900 milliseconds into the year's last second. Advancing 200 ms lands
  // at 100 ms into the new year, and the tick count moves by exactly 200.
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
  // Wall seconds converted back to local time agree with LocalNow on the day.
  LocalTime back = env.ToLocal(env.WallSeconds());
  EXPECT_EQ(back.day, 1);
}

// The real clock against the C library's own reading of the same moment: a
// wrong month, hour or day would not match.
TEST(EnvTest, RealClockAgreesWithTheCLibrary) {
  Env* env = Env::Default();
  // Up to three tries. Each retries when the second changed during the reads, and if all three
  // cross a second, nothing is compared.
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
  // A 30 ms sleep must give at least 25 ticks. The bound of 5000 catches a count in microseconds,
  // which would show about 30000.
  EXPECT_GE(b - a, 25u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
}  // namespace platform
