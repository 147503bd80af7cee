// The Windows side of the platform layer against the real system calls, as
// Wine provides them: the registry key with scrambled values, the service
// control manager, the event log's source keys, Winsock on 127.0.0.1, the
// code pages, WinINet against a loopback server, files beside the program.
#include "tests/windows_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/event_log.h"
#include "platform/network.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/url_fetch.h"
#include "shared/reg_settings.h"
#include "tests/temp_folder.h"

namespace {

using namespace platform;

// Reads a value of a key under HKEY_LOCAL_MACHINE; false when missing.
bool ReadMachineValue(const std::string& key, const char* name, DWORD* type, std::string* data) {
  // Reads in two steps: the first query with a null buffer only sets size to the byte count
  // needed, then data is sized to fit and the second query fills it. Any failure, an absent key or
  // value included, returns false.
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  LONG status = RegQueryValueExA(handle, name, nullptr, type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    // String values may be stored with a terminating NUL, so the tests compare them through
    // c_str().
    data->assign(size, '\0');
    status = RegQueryValueExA(handle, name, nullptr, type,
                              reinterpret_cast<BYTE*>(data->data()), &size);
  }
  // The handle is closed whatever the query result.
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// Opening the key for reading is the existence test; the handle is closed at once.
bool MachineKeyExists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

class RegistryKeyTest : public ::testing::Test {
 protected:
  // The key is removed before and after each test so Load starts from a missing key; the result is
  // ignored because the key is often not there.
  void SetUp() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QORVU"); }
  void TearDown() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QORVU"); }
};

TEST_F(RegistryKeyTest, ScrambledSettingsRoundTripThroughTheMachineKey) {
  auto registry = NewSystemRegistry();
  EXPECT_EQ(registry->Location(), "registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\QORVU");
  RegValues none;
  EXPECT_EQ(registry->Load(&none).code, RegErrc::kKeyMissing);

  struct Item {
    std::string_view name;
    std::string text;
  } items[] = {{shared::kRegItemDsn, "qorvu"}, {shared::kRegItemUser, "sa"},
               {shared::kRegItemPassword, "pa'ss word"}};
  // seed++ gives the three values the seeds 7, 8 and 9 in turn.
  std::uint64_t seed = 7;
  for (const Item& item : items) {
    // ScrambleRegValue fills a fixed buffer of kRegValueSize bytes, and the whole buffer is
    // stored, not just the text's length.
    unsigned char value[shared::kRegValueSize];
    ASSERT_TRUE(shared::ScrambleRegValue(item.text, seed++, value));
    ASSERT_TRUE(SetRegistryValue(*registry, item.name,
                                 std::string_view(reinterpret_cast<char*>(value), sizeof value))
                    .ok());
  }
  // A value of another program in the same key stays.
  ASSERT_TRUE(SetRegistryValue(*registry, "Other", std::string("\0\x01z", 3)).ok());

  // Each buffer starts as "default"; ReadRegSettings receives each one as a pointer and a size.
  char dsn[32] = "default", password[64] = "default", user[32] = "default";
  shared::RegSettingsReport report;
  ASSERT_TRUE(shared::ReadRegSettings(*registry, {dsn, sizeof dsn}, {password, sizeof password},
                                      {user, sizeof user}, &report)
                  .ok());
  EXPECT_STREQ(dsn, "qorvu");
  EXPECT_STREQ(user, "sa");
  EXPECT_STREQ(password, "pa'ss word");

  // The values are binary values of the real key, 128 bytes each.
  DWORD type = 0;
  std::string raw;
  ASSERT_TRUE(ReadMachineValue("SOFTWARE\\QORVU", "Item1", &type, &raw));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(raw.size(), shared::kRegValueSize);
  ASSERT_TRUE(ReadMachineValue("SOFTWARE\\QORVU", "Other", &type, &raw));
  // The other program's value is stored byte for byte, embedded NUL included.
  EXPECT_EQ(raw, std::string("\0\x01z", 3));

  ASSERT_TRUE(DeleteRegistryValue(*registry, "Other").ok());
  RegValues values;
  ASSERT_TRUE(registry->Load(&values).ok());
  // With Other gone, exactly the three scrambled items remain: deleting one value leaves the rest
  // of the key.
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(DeleteRegistryValue(*registry, "Other").code, RegErrc::kNotFound);
}

// The key of the Application event log; each source has a subkey under it, and its Sources value
// lists the sources.
constexpr const char* kApplicationKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Splits the Sources value into names: each name ends at its NUL, and a NUL where a name would
// start ends the list. A missing value gives an empty vector.
std::vector<std::string> Sources() {
  DWORD type = 0;
  std::string raw;
  std::vector<std::string> names;
  if (!ReadMachineValue(kApplicationKey, "Sources", &type, &raw)) return names;
  for (std::size_t at = 0; at < raw.size() && raw[at] != '\0';) {
    const std::size_t end = raw.find('\0', at);
    names.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

TEST(EventLogTest, SourceKeysAreWrittenOnceAndRemovedAgain) {
  auto log = NewSystemEventLog();
  const std::string source = "QorvuTestSource";
  const std::string key = std::string(kApplicationKey) + "\\" + source;
  ASSERT_TRUE(log->AddSource(source, "C:\\qorvu\\CSTessaly.exe", 7));
  // A second install adds the same source again with the same arguments.
  ASSERT_TRUE(log->AddSource(source, "C:\\qorvu\\CSTessaly.exe", 7));  // a second install
  DWORD type = 0;
  std::string raw;
  ASSERT_TRUE(ReadMachineValue(key, "EventMessageFile", &type, &raw));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_STREQ(raw.c_str(), "C:\\qorvu\\CSTessaly.exe");
  ASSERT_TRUE(ReadMachineValue(key, "TypesSupported", &type, &raw));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  ASSERT_EQ(raw.size(), 4u);
  // TypesSupported is the 7 passed to AddSource, stored as a 4-byte DWORD whose first byte is 7 in
  // the little-endian layout of Windows.
  EXPECT_EQ(raw[0], 7);
  auto sources = Sources();
  // The second AddSource did not list the name twice.
  EXPECT_EQ(std::count(sources.begin(), sources.end(), source), 1);

  // Both an information event and an error event can be reported under the new source.
  EXPECT_TRUE(log->Report(source, EventType::kInformation, 0x40000000u, "Service installed"));
  EXPECT_TRUE(log->Report(source, EventType::kError, 0xC0000002u, "SetServiceStatus() failed"));

  ASSERT_TRUE(log->RemoveSource(source));
  // RemoveSource deletes the subkey and also takes the name out of Sources.
  EXPECT_FALSE(MachineKeyExists(key));
  sources = Sources();
  EXPECT_EQ(std::count(sources.begin(), sources.end(), source), 0);
}

TEST(ServiceManagerTest, InstallQueryAndRemoveAService) {
  auto manager = NewSystemServiceManager();
  ASSERT_TRUE(manager->Open().ok());
  // The Windows manager takes a password for the service account.
  EXPECT_TRUE(manager->TakesPassword());
  const std::string name = "QorvuTestService";
  manager->Delete(name);  // what an earlier run may have left

  ServiceConfig config;
  config.name = name;
  config.displayName = "Qorvu Test Service";
  config.description = "a service of the platform test";
  // The test program itself serves as the service's program, so the path names an existing file;
  // the service is never started here.
  config.programPath = Env::Default()->ProgramPath();
  ASSERT_TRUE(manager->Create(config).ok());
  EXPECT_EQ(manager->Create(config).code, ServiceErrc::kServiceExists);
  EXPECT_TRUE(manager->Find(name).ok());

  std::string path;
  ASSERT_TRUE(manager->QueryProgramPath(name, &path).ok());
  // The path read back equals the one given.
  EXPECT_EQ(path, config.programPath);
  // Preset to kRunning so an output left unchanged would be caught; a newly created service is
  // stopped.
  ServiceState state = ServiceState::kRunning;
  ASSERT_TRUE(manager->QueryState(name, &state).ok());
  EXPECT_EQ(state, ServiceState::kStopped);
  // Stopping a stopped service gives kNotActive, the same code the systemd manager uses.
  EXPECT_EQ(manager->SendStop(name).code, ServiceErrc::kNotActive);

  DWORD type = 0;
  std::string raw;
  // Reads the service's own key directly to see what Create stored, apart from the manager's query
  // calls.
  ASSERT_TRUE(ReadMachineValue("SYSTEM\\CurrentControlSet\\Services\\" + name, "Description",
                               &type, &raw));
  EXPECT_STREQ(raw.c_str(), "a service of the platform test");
  ASSERT_TRUE(ReadMachineValue("SYSTEM\\CurrentControlSet\\Services\\" + name, "Start", &type,
                               &raw));
  EXPECT_EQ(raw[0], 2);  // automatic start

  ASSERT_TRUE(manager->Delete(name).ok());
  ServiceResult gone = manager->Find(name);
  EXPECT_EQ(gone.code, ServiceErrc::kNoSuchService);
  // A missing service still yields a non-empty error text.
  EXPECT_FALSE(ServiceErrorText(gone).empty());
}

TEST(ServiceManagerTest, TheDispatcherRefusesAProcessTheManagerDidNotStart) {
  auto manager = NewSystemServiceManager();
  ServiceCallbacks callbacks;
  bool ran = false;
  callbacks.main = [&ran](int, char**) { ran = true; };
  // This test process was launched normally, so the dispatcher returns kNotStartedByManager and
  // never calls main.
  ServiceResult r = manager->RunDispatcher("CSTessaly", 0, nullptr, callbacks);
  EXPECT_EQ(r.code, ServiceErrc::kNotStartedByManager) << ServiceErrorText(r);
  EXPECT_FALSE(ran);
}

using windows_loopback::Listener;

TEST(NetworkTest, TimedConnectionsOnLoopback) {
  ASSERT_TRUE(StartNetwork());
  Network* network = Network::Default();
  Listener listener;
  UniqueFd fd;
  TimedConnectOptions options;
  options.host = "127.0.0.1";
  options.port = listener.port();
  options.sendTimeoutMs = 2000;
  // The short 300 ms receive timeout lets the read without an answer below fail quickly.
  options.receiveTimeoutMs = 300;
  options.connectTimeoutMs = 5000;
  ASSERT_EQ(OpenTimedConnection(network, options, &fd), OpenStep::kDone);
  // The connection completed in the listener's backlog, so OpenTimedConnection did not wait for
  // this accept.
  SOCKET peer = ::accept(listener.get(), nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  EXPECT_EQ(network->Send(fd.get(), "ping", 4, false), 4);
  char buffer[8] = {};
  EXPECT_EQ(::recv(peer, buffer, sizeof buffer, 0), 4);
  // Nothing comes back: the receive time-out ends the call with a failure.
  EXPECT_EQ(network->Receive(fd.get(), buffer, sizeof buffer), -1);
  ::send(peer, "pong", 4, 0);
  ::shutdown(peer, SD_SEND);
  // Waits 100 ms so the data and the shutdown have both arrived before the reads below.
  Sleep(100);
  // The bytes that had arrived, then the orderly end.
  long got = network->Receive(fd.get(), buffer, sizeof buffer);
  EXPECT_EQ(got, 4);
  // After the 4 bytes, the peer's shutdown shows up as 0, not as an error.
  EXPECT_EQ(network->Receive(fd.get(), buffer, sizeof buffer), 0);
  ::closesocket(peer);
}

TEST(NetworkTest, ARefusedPortIsAnsweredBeforeTheWaitEnds) {
  Network* network = Network::Default();
  std::uint16_t port = 0;
  {
    // The listener is closed when this block ends, which leaves a port number that nothing listens
    // on.
    Listener closed;
    port = closed.port();
  }
  UniqueFd fd = network->OpenTcpSocket();
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(network->SetBlocking(fd.get(), false));
  std::uint32_t address = 0;
  ASSERT_TRUE(network->ResolveIPv4("127.0.0.1", &address));
  // steady_clock is used so a change of the wall clock cannot distort the elapsed time.
  const auto start = std::chrono::steady_clock::now();
  // The wait is 30000 ms; a refused connection must end it much sooner.
  EXPECT_EQ(network->ConnectWait(fd.get(), address, port, 30000), ConnectOutcome::kFailed);
  // Refused at once, not after the 30 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(NetworkTest, ASilentPortTimesOutAfterTheWait) {
  Network* network = Network::Default();
  // A listener whose queue is full and that never accepts: the system drops
  // the next connection's handshake, as a host that drops packets does.
  Listener silent(1);
  std::vector<UniqueFd> fillers;
  std::uint32_t address = 0;
  ASSERT_TRUE(network->ResolveIPv4("127.0.0.1", &address));
  ConnectOutcome outcome = ConnectOutcome::kConnected;
  // Connects until one does not complete, at most 8 tries, with a 1500 ms wait each. Every socket
  // stays open in fillers to keep its place in the queue, and the first one the queue cannot take
  // should time out instead of failing or connecting.
  for (int i = 0; i < 8 && outcome == ConnectOutcome::kConnected; ++i) {
    UniqueFd fd = network->OpenTcpSocket();
    ASSERT_TRUE(network->SetBlocking(fd.get(), false));
    outcome = network->ConnectWait(fd.get(), address, silent.port(), 1500);
    fillers.push_back(std::move(fd));
  }
  // If every try connected, outcome is still kConnected and this check fails.
  EXPECT_EQ(outcome, ConnectOutcome::kTimedOut);
}

TEST(CodePageTest, GbkAndEucJpAsTheSystemConvertsThem) {
  // Code page 936 is the system's GBK converter.
  auto gbk = CodePageConverter::Open(936);
  ASSERT_NE(gbk, nullptr);
  std::u16string wide;
  std::size_t consumed = 0;
  // 你好 and the euro sign at 0x80.
  ASSERT_TRUE(gbk->Decode("\xC4\xE3\xBA\xC3\x80", &wide, &consumed));
  EXPECT_EQ(wide, u"\u4F60\u597D\u20AC");
  // consumed counts input bytes: two two-byte characters and the one-byte euro sign make 5.
  EXPECT_EQ(consumed, 5u);
  std::string bytes;
  ASSERT_TRUE(gbk->Encode(u'\u597D', &bytes));
  EXPECT_EQ(bytes, "\xBA\xC3");
  EXPECT_FALSE(gbk->Encode(u'\u3042' + 0x1000, &bytes));  // no GBK form
  wide.clear();
  EXPECT_FALSE(gbk->Decode("A\xC4", &wide, &consumed));  // a cut character
  // Only the complete 'A' before the cut character counts, so consumed is 1.
  EXPECT_EQ(consumed, 1u);

  // Code page 51932 is opened the same way for EUC-JP; the input below is one two-byte character
  // followed by ASCII.
  auto eucJp = CodePageConverter::Open(51932);
  ASSERT_NE(eucJp, nullptr);
  wide.clear();
  ASSERT_TRUE(eucJp->Decode("\xA4\xA2x", &wide, &consumed));  // あ
  EXPECT_EQ(wide, u"\u3042x");
}

using Server = windows_loopback::FixedAnswers;

TEST(UrlFetchTest, WinInetFetchesFollowsARedirectAndRefusesAnOversizeBody) {
  StartNetwork();
  {
    // Each server is given its raw HTTP response as a string, with a Content-Length that matches
    // the body.
    Server server({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"});
    char out[64];
    std::size_t used = 0;
    ASSERT_TRUE(FetchUrl(server.Url("/a").c_str(), out, sizeof out, &used));
    EXPECT_EQ(std::string(out, used), "hello");
  }
  {
    Server target({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"});
    // The redirect's Location is the first server's URL, so the body "ok" shows that FetchUrl
    // followed the 302.
    Server server({"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/b") +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
    char out[64];
    std::size_t used = 0;
    ASSERT_TRUE(FetchUrl(server.Url("/a").c_str(), out, sizeof out, &used));
    EXPECT_EQ(std::string(out, used), "ok");
  }
  {
    Server server({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                          "0123456789"});
    // The buffer holds 4 bytes and the body is 10, so the fetch reports failure.
    char out[4];
    std::size_t used = 0;
    EXPECT_FALSE(FetchUrl(server.Url("/big").c_str(), out, sizeof out, &used));
  }
}

TEST(EnvTest, ProgramFolderAndFilesBesideIt) {
  Env* env = Env::Default();
  const std::string path = env->ProgramPath();
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
  const std::string folder = ProgramFolder(env);
  ASSERT_FALSE(folder.empty());
  // ProgramFolder keeps its trailing separator, so a file name can be appended directly.
  EXPECT_EQ(folder.back(), kPathSeparator);
  EXPECT_EQ(kPathSeparator, '\\');

  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string logs = temp.path() + kPathSeparator + "LOG_WC";
  ASSERT_TRUE(env->CreateFolder(logs));
  const std::string file = logs + kPathSeparator + "2026_12_13.txt";
  {
    auto append = env->OpenAppend(file);
    ASSERT_NE(append, nullptr);
    ASSERT_TRUE(append->Append("\r\r\n[08:00:00]one"));
  }
  // A fresh OpenAppend on the existing file adds to its end instead of truncating. The returned
  // object is a temporary and is closed at the end of this statement.
  ASSERT_TRUE(env->OpenAppend(file)->Append("\r\r\ntwo"));
  std::string data;
  // 1 << 20 is a 1 MiB cap on what ReadFile accepts.
  ASSERT_TRUE(env->ReadFile(file, 1 << 20, &data));
  EXPECT_EQ(data, "\r\r\n[08:00:00]one\r\r\ntwo");
  ASSERT_TRUE(env->ReplaceFile(file, "new"));
  ASSERT_TRUE(env->ReadFile(file, 1 << 20, &data));
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(env->ReadFile(logs, 1 << 20, &data));  // a folder is no file

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env->ListFolder(logs, &entries));
  ASSERT_EQ(entries.size(), 1u);  // the temporary file of ReplaceFile is gone
  EXPECT_EQ(entries[0].name, "2026_12_13.txt");
  EXPECT_TRUE(entries[0].isRegular);
  // The modified time is in the same seconds as WallSeconds; 60 s of slack allows for clock and
  // timestamp differences.
  EXPECT_LE(std::abs(entries[0].modified - env->WallSeconds()), 60);
  ASSERT_TRUE(env->DeleteFile(file));
  EXPECT_FALSE(env->Exists(file));

  // Two ways to local time, the direct one and converting WallSeconds, must agree in year and day.
  const LocalTime now = env->LocalNow();
  const LocalTime back = env->ToLocal(env->WallSeconds());
  EXPECT_EQ(now.year, back.year);
  EXPECT_EQ(now.day, back.day);
}

}  // namespace

namespace platform {
namespace {

// The update program's replacement of a service's program file.
TEST(ProgramFilesTest, ReplacesWholeRefusesAFileInUseAndClearsLeftovers) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  Env* env = Env::Default();
  ProgramFiles* files = ProgramFiles::Default();
  const std::string program = temp.path() + "\\CSTessaly.exe";
  std::string error;
  std::string data;

  // A new file, then its replacement.
  ASSERT_TRUE(files->Replace(program, "first build", &error)) << error;
  // The 3000000-byte replacement is much larger than the first content, and the cap 1 << 23
  // (8388608 bytes) leaves room to read it back.
  ASSERT_TRUE(files->Replace(program, std::string(3000000, 'n'), &error)) << error;
  ASSERT_TRUE(env->ReadFile(program, 1 << 23, &data));
  EXPECT_EQ(data, std::string(3000000, 'n'));

  // A running program holds its file: the open for writing fails, the old
  // content stays and no temporary file is left.
  {
    // With only read sharing granted, any other open that asks for write or delete access fails
    // until CloseHandle.
    HANDLE running = CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(files->Replace(program, "third build", &error));
    // The error starts with the program path and ": "; rfind at position 0 is a starts-with test.
    EXPECT_EQ(error.rfind(program + ": ", 0), 0u) << error;
    CloseHandle(running);
  }
  ASSERT_TRUE(env->ReadFile(program, 1 << 23, &data));
  EXPECT_EQ(data, std::string(3000000, 'n'));

  // A folder in the way.
  EXPECT_FALSE(files->Replace(temp.path(), "x", &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

  // What killed replacements left: only the program's own temporary files go.
  for (const char* name : {"CSTessaly.exe.qorvu-new-h4Kq9Z", "CSTessaly.exe.qorvu-new-000000",
                           "CSTessaly.exe.qorvu-new-short", "Other.exe.qorvu-new-h4Kq9Z", "notes.txt"}) {
    // Replace is used here only to create each file.
    ASSERT_TRUE(files->Replace(temp.path() + "\\" + name, "left", &error)) << error;
  }
  // Only the two leftovers of the program file's own name with a six-character suffix go. The
  // five-character "short" suffix, another program's leftover and an unrelated file stay, as the
  // list below shows.
  EXPECT_EQ(files->RemoveLeftovers(program), 2);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env->ListFolder(temp.path(), &entries));
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CSTessaly.exe", "CSTessaly.exe.qorvu-new-short",
                                             "Other.exe.qorvu-new-h4Kq9Z", "notes.txt"}));
}

}  // namespace
}  // namespace platform
