// The update program's flow from the checks to the end of a run, through the
// stand-in database, the stand-in update server and the fake service manager.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "testing/http_script/scripted_server.h"
#include "tests/updater/updater_fixture.h"
#include "updater/line_mode.h"

namespace update_test {
namespace {

// Setting a namespace-scope constant makes the call run during static initialisation; the pointer
// is not read again in this file.
const auto* const kStandin = standin_test::AddStandinEnvironment();

using platform::ServiceState;

// Bytes that do not compress, so that a download is as long as its file.
std::string Noise(std::size_t size) {
  // Each byte is the top 8 bits of a 32-bit linear congruential generator seeded with 12345, with
  // the arithmetic wrapping in uint32_t. The same size always yields the same bytes, so a test can
  // rebuild its expected data.
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}
using updater::CServerUpdateDlg;
using updater::Stage;

class ServerUpdateTest : public UpdaterTest {
 protected:
  // Installed versions are rows of sys_version; a test that changes the version deletes the rows
  // first, as the gate test does.
  void Installed(const char* version) {
    Seed(std::string("INSERT INTO sys_version(cversion) VALUES('") + version + "')");
  }
  // A web platform hosted here: site 7 with its root in the test folder.
  std::string HostWeb(const char* webVersion) {
    const std::string root = folder_.path() + "/www";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/cgi-bin").c_str(), 0755);
    Seed("INSERT INTO sys_dict(dcname,dcvalue) VALUES('29','1'),('45','7')");
    // The installed web version goes in with this call; with 7.0 the web rows list 7.1 and 7.2
    // from a list offering 7.2.
    Seed("INSERT INTO web_main(wcid,wcroot) VALUES(7,'" + root + "/');"
         "INSERT INTO sys_version(cversion) VALUES('" + webVersion + "')",
         true);
    return root + "/cgi-bin";
  }
  // Keeps, in call order, the recorded service manager calls that start with prefix; rfind at
  // position 0 is a starts-with test.
  std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : services_.calls()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
};

// 3.72 quits with a single message, and 3.73, the lowest accepted, finishes with nothing to
// update.
TEST_F(ServerUpdateTest, InstalledVersionGate) {
  struct Case {
    const char* version;
    bool quits;
  } cases[] = {{"3.72", true}, {"3.73", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Seed("DELETE FROM sys_version");
    Installed(c.version);
    // The server is started for the first case and kept, since both cases ask for the same
    // release.
    if (!server_) Serve({"--db", "3.73"});
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    if (c.quits) {
      EXPECT_EQ(dlg.stage(), Stage::kQuit);
      ASSERT_EQ(view.messages.size(), 1u);
      EXPECT_EQ(view.messages[0],
                "Qorvu 版本太低提示: 系统版本太低，不能进行自动升级！\r\n请手工升级 Qorvu 到 3.73 "
                "版以上\r\n任何问题，请联系Velkar技术服务人员。\r\n点击确定，退出升级程序...");
    } else {
      EXPECT_EQ(dlg.stage(), Stage::kFinished);
      EXPECT_TRUE(view.messages.empty());
      EXPECT_EQ(Rows(dlg), (std::vector<std::string>{
                               "1 | 读取验证配置数据 | sa | 读取验证完成",
                               "2 | 连接查询数据库 | 当前版本:3.73[] | 连接查询完成",
                               "3 | 查询Velkar升级信息 | 最新版本:3.73 | 查询Velkar完成",
                               "-- | 检测结果: | 没有新服务程序需要更新! | ",
                           }));
      // A single beep marks the finished check.
      EXPECT_EQ(view.beeps.size(), 1u);
    }
  }
}

// Three script rows take 60 seconds, 20 each; the Server component adds 21, giving 81 seconds,
// shown as 1 minute 21 seconds.
TEST_F(ServerUpdateTest, ListAndTimeEstimate) {
  Installed("3.80");
  AddUnit("CSQorvuServer", ServiceState::kRunning);
  struct Case {
    bool withComponent;
    const char* statusLine;
  } cases[] = {
      {false, "◎共需进行 3 项更新,预计所需时间 60 秒。"},
      {true, "◎共需进行 4 项更新,预计所需时间 1 分 21 秒。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withComponent);
    // Each case rebuilds its release and restarts the server, so no file from the first case
    // remains for the second.
    std::filesystem::remove_all(release_);
    std::vector<std::string> args = {"--db", "3.83"};
    if (c.withComponent) args.push_back("--component=Server=400:" + File("server.bin", "new") + ":" + "新服务器");
    server_.reset();
    Serve(args);
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    ASSERT_EQ(dlg.stage(), Stage::kReady);
    EXPECT_TRUE(dlg.buttonEnabled());
    EXPECT_EQ(Utf8(dlg.statusLine()), c.statusLine);
    std::vector<std::string> rows = Rows(dlg);
    std::vector<std::string> expected = {
        "3 | 查询Velkar升级信息 | 版本:3.80 -> 3.83 需要升级! | 查询Velkar完成",
        "※ | ※检测结果※ | ※需要更新如下系统服务※ | ",
        "4 | Qorvu 版本升级 | 更新数据库到:3.81版 | ",
        "5 | Qorvu 版本升级 | 更新数据库到:3.82版 | ",
        "6 | Qorvu 版本升级 | 更新数据库到:3.83版 | ",
    };
    if (c.withComponent) expected.push_back("7 | Qorvu 服务器 | 新服务器 | 该服务正在运行");
    // Rows 0 and 1 are the settings and database checks, the same in both cases, so the comparison
    // starts at index 2.
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()), expected);
    // rows()[3] is the grey result header; rows()[4] is the first script row, in steel blue,
    // carrying 381 as its value.
    EXPECT_EQ(dlg.rows()[3].colour, updater::Colour::kGrey);
    EXPECT_EQ(dlg.rows()[4].colour, updater::Colour::kSteelBlue);
    EXPECT_EQ(dlg.rows()[4].value, 381);
  }
}

TEST_F(ServerUpdateTest, WebRowsOnlyWithASelfHostedWebPlatform) {
  Installed("3.83");
  Serve({"--db", "3.83", "--web", "7.2", "--component=Pandel=900:" + File("p.bin", "dll")});
  AddUnit("apache2", ServiceState::kRunning);
  {
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    EXPECT_EQ(dlg.stage(), Stage::kFinished);  // nothing listed without the web platform
    EXPECT_EQ(Rows(dlg).back(), "-- | 检测结果: | 没有新服务程序需要更新! | ");
  }
  // HostWeb seeds the site and an installed web version of 7.0, after which the same list yields
  // two web script rows and the module row.
  HostWeb("7.0");
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  std::vector<std::string> rows = Rows(dlg);
  EXPECT_EQ(rows[1], "2 | 连接查询数据库 | 当前版本:3.83[7] | 连接查询完成");
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 4, rows.end()),
            (std::vector<std::string>{"4 | Pandel 版本升级 | 更新数据库到:7.1版 | ",
                                      "5 | Pandel 版本升级 | 更新数据库到:7.2版 | ",
                                      "6 | Pandel 网站后台 | Pandel | 该服务正在运行"}));
}

TEST_F(ServerUpdateTest, FullRunWithScriptAndComponent) {
  Installed("3.80");
  Seed("CREATE TABLE t_new(a INT)");
  // Four batches, the last without a closing GO, so only three run. The second names a missing
  // table and fails while the run goes on.
  const std::string script = File("381.sql",
                                  "INSERT INTO qorvu.dbo.t_new(a) VALUES(1)\r\nGO\r\n"
                                  "INSERT INTO qorvu.dbo.no_such_table(a) VALUES(2)\r\nGO\r\n"
                                  "INSERT INTO qorvu.dbo.t_new(a) VALUES(3)\r\nGO\r\n"
                                  "INSERT INTO qorvu.dbo.t_new(a) VALUES(4)\r\n");
  Serve({"--db", "3.81", "--script", "381=" + script,
         "--component=Tessalym=383:" + File("tessaly.bin", std::string(300000, 'n')) + ":it's the new agent"});
  // AddUnit returns the path of the program the unit runs; mode 0750 is set so that the test can
  // check that the replacement keeps it.
  const std::string program = AddUnit("CSTessaly", ServiceState::kRunning);
  WriteFile(program, "old program");
  ::chmod(program.c_str(), 0750);

  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  // The start asks one question that lists the version change and leaves the dialog running;
  // Settle then drives it to the end.
  dlg.OnStartButton();
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_NE(view.questions[0].find("*需要升级 Qorvu 版本：从 3.80 到 3.81\r\n"), std::string::npos);
  EXPECT_EQ(dlg.stage(), Stage::kRunning);
  EXPECT_TRUE(updater::g_bUpdating);
  // Closing while the run goes on is refused.
  EXPECT_FALSE(dlg.OnClose());
  EXPECT_EQ(view.messages.back(), "提示: 正在升级系统,不能退出程序!");
  Settle(dlg);

  ASSERT_EQ(dlg.stage(), Stage::kFinished);
  std::vector<std::string> rows = Rows(dlg);
  // B:3/E:1 counts three batches run and one failure, matching t_new holding 1 and 3.
  EXPECT_EQ(rows[4], "4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 升级完成。B:3/E:1");
  EXPECT_EQ(rows[5], "5 | WeChat 微信服务 | it's the new agent | 更新完成,服务已启动。");
  EXPECT_EQ(dlg.rows()[5].colour, updater::Colour::kGreen);
  EXPECT_EQ(Utf8(dlg.statusLine()), "★ Qorvu 服务器系统升级更新完毕!");
  EXPECT_EQ(Utf8(dlg.buttonText()), "□□ 点击关闭 □□");
  EXPECT_EQ(dlg.progress(), 100);
  EXPECT_FALSE(updater::g_bUpdating);
  EXPECT_EQ(QueryText("SELECT a FROM t_new ORDER BY a"), "1;3;");
  // The failed batch is named with the driver's diagnostic.
  EXPECT_EQ(dlg.rows()[4].detail.rfind("batch 2 failed: [", 0), 0u) << dlg.rows()[4].detail;
  EXPECT_NE(dlg.rows()[4].detail.find("no_such_table"), std::string::npos) << dlg.rows()[4].detail;
  // The file the unit runs was replaced whole, with its mode.
  EXPECT_EQ(ReadFile(program), std::string(300000, 'n'));
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Only the component's own unit was stopped and started, once each.
  EXPECT_EQ(Calls("SendStop"), std::vector<std::string>{"SendStop CSTessaly"});
  EXPECT_EQ(Calls("Start"), std::vector<std::string>{"Start CSTessaly"});
  // The description with its apostrophe reached the database as it was.
  EXPECT_EQ(QueryText("SELECT ii,nn,cdesc FROM sys_server_update"), "5|383|it's the new agent;");
  // The failed batch is the run's only warning, and the stage is still finished.
  EXPECT_EQ(dlg.warnings(), 1);  // the failed batch
  // Once the run has finished, closing is allowed.
  EXPECT_TRUE(dlg.OnClose());
  const std::string log = ReadFile(Log());
  // The script and the component were both fetched as .zip files.
  EXPECT_NE(log.find("GET /qorvu/update1/sql/update381.sql.zip"), std::string::npos);
  EXPECT_NE(log.find("GET /qorvu/update1/CSTessaly.exe.zip"), std::string::npos);
}

TEST_F(ServerUpdateTest, FailedStepsEndTheRun) {
  Installed("3.80");
  const std::string program = AddUnit("CSTessaly", ServiceState::kStopped);
  WriteFile(program, "old program");
  struct Case {
    const char* name;
    std::string behaviours;
    bool archive;  // the component arrives as a ZIP archive
    const char* status;
  } cases[] = {
      {"404", R"({"/qorvu/update1/sql/update381.sql.zip":{"mode":"status","code":404}})", false,
       "与Velkar服务器通讯失败(8)..."},
      {"short body", R"({"/qorvu/update1/sql/update381.sql.zip":{"mode":"short","send":3}})", false,
       "数据下载错误..."},
      {"chunked", R"({"/qorvu/update1/sql/update381.sql.zip":{"mode":"chunked"}})", false,
       "与Velkar服务器通讯失败(9)..."},
      {"ZIP archive", "{}", true, "文件解压错误，异常终止！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(release_);
    WriteFile(Behaviours(), c.behaviours);
    server_.reset();
    const std::string zip = folder_.path() + "/agent.zip";
    // The archive is rebuilt in each case with python3's zipfile module, and the command must
    // succeed before the release is built.
    ASSERT_EQ(std::system(("cd " + folder_.path() + " && rm -f agent.zip && printf new > agent && "
                           "python3 -c \"import zipfile; zipfile.ZipFile('agent.zip','w').write('agent')\"")
                              .c_str()),
              0);
    std::vector<std::string> args = {"--db", "3.81", "--script", "381=" + File("381.sql", "SELECT 1\r\nGO\r\n")};
    // In the archive case the component is offered through --raw-component, and its row ends with
    // the unpacking error. In the other cases the script download fails first, on row 4.
    args.push_back(std::string(c.archive ? "--raw-component" : "--component") + "=Tessalym=383:" + zip);
    Serve(args);
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    ASSERT_EQ(dlg.stage(), Stage::kReady);
    Confirm(dlg);
    EXPECT_EQ(dlg.stage(), Stage::kFailed);
    std::vector<std::string> rows = Rows(dlg);
    // A failed script stops the run at row 4, before the component; the archive case reaches row
    // 5.
    const std::string& failedRow = rows[c.archive ? 5 : 4];
    // The status is the text after the last " | " separator.
    EXPECT_EQ(failedRow.substr(failedRow.rfind(" | ") + 3), c.status);
    EXPECT_FALSE(updater::g_bUpdating);
    // In every case the program keeps its old contents.
    EXPECT_EQ(ReadFile(program), "old program");
    // The run has ended: the button no longer says it is updating, and
    // closes the window, which ends as a failed run.
    EXPECT_EQ(Utf8(dlg.buttonText()), "□□ 点击关闭 □□");
    EXPECT_TRUE(dlg.buttonEnabled());
    dlg.OnStartButton();
    EXPECT_EQ(dlg.stage(), Stage::kQuit);
    EXPECT_EQ(updater::ExitCodeFor(dlg.outcome(), dlg.warnings()), updater::kExitFailed);
  }
}

TEST_F(ServerUpdateTest, ServiceRestartCases) {
  Installed("3.81");
  Serve({"--db", "3.81", "--component=Tessalym=383:" + File("t.bin", "new")});
  struct Case {
    const char* name;
    ServiceState state;
    std::vector<ServiceState> afterStop;  // what a stop leaves
    const char* stopStatus;
    const char* endStatus;
    std::vector<std::string> starts;
  } cases[] = {
      {"stopped service stays stopped", ServiceState::kStopped, {}, "目前为停止状态", "更新完成,服务保持停止状态。", {}},
      {"running service restarted", ServiceState::kRunning,
       {ServiceState::kStopPending, ServiceState::kStopped}, "停止服务 ok", "更新完成,服务已启动。",
       {"Start CSTessaly"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seed("DELETE FROM sys_server_update");
    // AddUnit sets the unit in its state; for the running case SetUnit replaces it with one whose
    // stop passes through stop-pending to stopped.
    const std::string program = AddUnit("CSTessaly", c.state);
    if (!c.afterStop.empty()) {
      platform::FakeServiceManager::Unit unit;
      unit.programPath = program;
      unit.states = {c.state};
      unit.afterStop = c.afterStop;
      services_.SetUnit("CSTessaly", unit);
    }
    // The fake manager's call list grows over the cases, so starts are counted only from this
    // case's own calls.
    const std::size_t callsBefore = services_.calls().size();
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    ASSERT_EQ(dlg.stage(), Stage::kReady);
    dlg.OnStartButton();
    // Right after OnStartButton, row 4 already shows the result of the stop, before Settle runs
    // the update.
    std::vector<std::string> stopRow = Rows(dlg);
    EXPECT_NE(stopRow[4].find(c.stopStatus), std::string::npos) << stopRow[4];
    Settle(dlg);
    ASSERT_EQ(dlg.stage(), Stage::kFinished);
    std::vector<std::string> rows = Rows(dlg);
    EXPECT_EQ(rows[4].substr(rows[4].rfind(" | ") + 3), c.endStatus);
    std::vector<std::string> starts;
    const std::vector<std::string> calls = services_.calls();
    for (std::size_t i = callsBefore; i < calls.size(); ++i) {
      if (calls[i].rfind("Start ", 0) == 0) starts.push_back(calls[i]);
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(ReadFile(program), "new");
  }
}

TEST_F(ServerUpdateTest, WebModuleAndDataInterfaceRestartTheWebServerOnce) {
  Installed("3.83");
  const std::string cgi = HostWeb("7.0");
  WriteFile(cgi + "/Pandel.dll", "old web");
  WriteFile(cgi + "/Quenda.dll", "old interface");
  WriteFile(cgi + "/libxl.dll", "");
  Serve({"--db", "3.83", "--component=Pandel=900:" + File("p.bin", "new web"),
         "--component=Quenda=50:" + File("q.bin", "new interface")});
  // With libxl.dll the web module comes from Pandel.dllx.zip.
  std::rename((release_ + "/qorvu/update1/Pandel.dll.zip").c_str(),
              (release_ + "/qorvu/update1/Pandel.dllx.zip").c_str());
  // Both components are replaced in the web server's cgi folder, and apache2 is stopped and
  // started only once for the two of them.
  AddUnit("apache2", ServiceState::kRunning);

  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  dlg.OnStartButton();
  EXPECT_NE(view.questions[0].find("本次更新没有 Qorvu 版本升级，不影响客户端操作\r\n由于要升级网站平台，"),
            std::string::npos);
  Settle(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kFinished);
  std::vector<std::string> rows = Rows(dlg);
  EXPECT_EQ(rows[4], "4 | Pandel 网站后台 | Pandel | 更新完成,服务已启动。");
  EXPECT_EQ(rows[5], "5 | Quenda 数据接口 | Quenda | 更新完成,服务已启动。");
  EXPECT_EQ(ReadFile(cgi + "/Pandel.dll"), "new web");
  EXPECT_EQ(ReadFile(cgi + "/Quenda.dll"), "new interface");
  EXPECT_EQ(Calls("SendStop"), std::vector<std::string>{"SendStop apache2"});
  EXPECT_EQ(Calls("Start"), std::vector<std::string>{"Start apache2"});
  EXPECT_NE(ReadFile(Log()).find("GET /qorvu/update1/Pandel.dllx.zip"), std::string::npos);
  // ii is the component's position in the list, 2 for the web module and 4 for the data interface,
  // and nn is the version installed.
  EXPECT_EQ(QueryText("SELECT ii,nn FROM sys_server_update ORDER BY ii"), "2|900;4|50;");
}

// Pandel.dll is a folder, so the module is written into the fallback folder made here; the row
// still reports success, and the stopped web server stays stopped.
TEST_F(ServerUpdateTest, AnUnwritableWebModuleGoesToTheFallbackPath) {
  Installed("3.83");
  const std::string cgi = HostWeb("7.0");
  ::mkdir((cgi + "/Pandel.dll").c_str(), 0755);  // nothing can replace a folder
  ::mkdir((folder_.path() + "/fallback").c_str(), 0755);
  Serve({"--db", "3.83", "--component=Pandel=900:" + File("p.bin", "new web")});
  AddUnit("apache2", ServiceState::kStopped);
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  Confirm(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kFinished);
  EXPECT_EQ(Rows(dlg)[4], "4 | Pandel 网站后台 | Pandel | 更新完成,服务保持停止状态。");
  EXPECT_EQ(ReadFile(folder_.path() + "/fallback/Pandel.dll"), "new web");
}

TEST_F(ServerUpdateTest, AnUnwritableTargetStopsTheRunAndKeepsTheOldFile) {
  Installed("3.83");
  Serve({"--db", "3.83", "--component=Tessalym=383:" + File("t.bin", "new")});
  // The unit's program is a folder: nothing can be renamed over it.
  const std::string program = AddUnit("CSTessaly", ServiceState::kStopped);
  ::mkdir(program.c_str(), 0755);
  WriteFile(program + "/keep", "kept");
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  Confirm(dlg);
  EXPECT_EQ(dlg.stage(), Stage::kFailed);
  // The row gives the path and the reason after the error text. sys_server_update stays empty, so
  // no version is recorded.
  EXPECT_EQ(Rows(dlg)[4], "4 | WeChat 微信服务 | Tessalym | 写文件错误，异常终止！ " + program + ": not a regular file");
  EXPECT_EQ(ReadFile(program + "/keep"), "kept");
  EXPECT_EQ(QueryText("SELECT count(*) FROM sys_server_update"), "0;");
}

TEST_F(ServerUpdateTest, NetworkChoiceIsKeptBesideTheProgram) {
  Installed("3.80");
  Serve({"--db", "3.81", "--script", "381=" + File("381.sql", "SELECT 1\r\nGO\r\n")});
  {
    RecordingView view;
    updater::UpdaterOptions options = Options();
    options.alternateServer = {"127.0.0.1", 1};  // nothing listens there
    CServerUpdateDlg dlg(options, &view);
    // A new dialog with no saved choice starts on 0, the primary, and Check reads the list file
    // from there.
    EXPECT_EQ(dlg.networkChoice(), 0);
    Check(dlg);
    dlg.SetNetworkChoice(1);
    Confirm(dlg);
    // The items come from the alternate address, the list file did not.
    EXPECT_EQ(Rows(dlg)[4].substr(Rows(dlg)[4].rfind(" | ") + 3), "与Velkar服务器通讯失败(6)...");
  }
  // The choice is kept in Qorvu.rut beside the program as these four bytes, which the next dialog
  // reads as 1.
  EXPECT_EQ(ReadFile(program_ + "Qorvu.rut"), std::string("\x01\x00\x00\x00", 4));
  // Written anew and renamed into place: a link standing there is replaced,
  // the file it led to left alone.
  const std::string elsewhere = folder_.path() + "/elsewhere";
  WriteFile(elsewhere, "keep");
  std::filesystem::remove(program_ + "Qorvu.rut");
  std::filesystem::create_symlink(elsewhere, program_ + "Qorvu.rut");
  {
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);  // reads 0 through the link's text "keep"
    Check(dlg);
    dlg.SetNetworkChoice(1);
    Confirm(dlg);
  }
  // The file the link led to keeps its text, and Qorvu.rut is now a regular file holding the
  // choice.
  EXPECT_EQ(ReadFile(elsewhere), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(program_ + "Qorvu.rut"));
  EXPECT_EQ(ReadFile(program_ + "Qorvu.rut"), std::string("\x01\x00\x00\x00", 4));
  RecordingView view;
  CServerUpdateDlg next(Options(), &view);
  EXPECT_EQ(next.networkChoice(), 1);
}

TEST_F(ServerUpdateTest, SettingsAndDatabaseFailures) {
  // A registry file that is missing or that others may read: the box names
  // the file and the reason, as the agent's line on standard error does.
  const std::string registryPath = folder_.path() + "/registry";
  struct RegistryCase {
    const char* name;
    bool exists;
    const char* reason;
  } registryCases[] = {
      {"missing", false, "registry key not found"},
      {"readable by others", true, "registry file"},
  };
  for (const RegistryCase& c : registryCases) {
    SCOPED_TRACE(c.name);
    if (c.exists) {
      // The empty file is given mode 0644 so that other users could read it; the registry refuses
      // it just as it refuses a missing file.
      WriteFile(registryPath, "");
      ::chmod(registryPath.c_str(), 0644);
    }
    platform::FileRegistry file(registryPath);
    RecordingView view;
    updater::UpdaterOptions options = Options();
    options.registry = &file;
    CServerUpdateDlg dlg(options, &view);
    // OnInitDialog alone runs the settings check. A refused registry quits with kExitFailed after
    // two boxes, the reason and then the validation failure.
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.stage(), Stage::kQuit);
    EXPECT_EQ(updater::ExitCodeFor(dlg.outcome(), dlg.warnings()), updater::kExitFailed);
    ASSERT_EQ(view.messages.size(), 2u);
    const std::string head = "QorvuServerUpdate: 注册表读取失败！\r\ncannot use the registry file " + registryPath + ": ";
    EXPECT_EQ(view.messages[0].substr(0, head.size()), head);
    EXPECT_NE(view.messages[0].find(c.reason, head.size()), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.messages[1].substr(0, view.messages[1].find(':')), "服务器验证失败提示");
  }
  {
    standin::Faults faults;
    faults.fail_connect = true;
    // fail_connect makes the database connection fail; the driver's state 08001 reaches both the
    // box and row 2, and the stage is failed rather than quit.
    ASSERT_TRUE(standin_test::Standin().SetFaults(faults));
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.stage(), Stage::kFailed);
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0], "QorvuServerUpdate: 08001");
    EXPECT_EQ(Rows(dlg)[1], "2 | 连接查询数据库 |  | 数据库服务器连接失败。08001");
    // The faults are cleared so that the next block connects normally.
    ASSERT_TRUE(standin_test::Standin().ClearFaults());
  }
  {
    Installed("3.80");
    standin::Faults faults;
    // Only statements containing sys_server_update fail, so the connection and the version query
    // pass, and row 2 reports the failed query.
    faults.fail_execute_containing = "sys_server_update";
    ASSERT_TRUE(standin_test::Standin().SetFaults(faults));
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.stage(), Stage::kFailed);
    EXPECT_EQ(Rows(dlg)[1], "2 | 连接查询数据库 |  | 数据库查询失败(nn)。");
  }
}

TEST_F(ServerUpdateTest, TheSameUpdateServedByNginx) {
  Installed("3.80");
  ASSERT_TRUE(MakeRelease(release_, {"--db", "3.81", "--script",
                                     "381=" + File("381.sql", "INSERT INTO qorvu.dbo.sys_version(cversion) "
                                                              "VALUES('3.81')\r\nGO\r\nSELECT 1\r\nGO\r\n"),
                                     "--component=Tessalym=383:" + File("t.bin", std::string(2000000, 'z'))}));
  const std::string program = AddUnit("CSTessaly", ServiceState::kRunning);
  TempFolder work;
  // NginxProcess serves release_ with its work folder, whose error.log is printed if it fails to
  // start.
  NginxProcess nginx(release_, work.path());
  ASSERT_TRUE(nginx.ok()) << ReadFile(work.path() + "/error.log");
  updater::UpdaterOptions options = Options();
  options.primaryServer = {"127.0.0.1", static_cast<std::uint16_t>(nginx.port())};
  // Both addresses name the same server, so either network choice reaches it.
  options.alternateServer = options.primaryServer;
  RecordingView view;
  CServerUpdateDlg dlg(options, &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  Confirm(dlg);
  // If the run does not finish, the last row is printed to show where it stopped.
  ASSERT_EQ(dlg.stage(), Stage::kFinished) << Rows(dlg).back();
  EXPECT_EQ(Rows(dlg)[4], "4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 升级完成。B:2/E:0");
  EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 更新完成,服务已启动。");
  EXPECT_EQ(ReadFile(program), std::string(2000000, 'z'));
  // The script's first batch recorded 3.81 in sys_version.
  EXPECT_EQ(QueryText("SELECT max(cversion) FROM sys_version"), "3.81;");
}

TEST_F(ServerUpdateTest, LineModeExitCodes) {
  Installed("3.80");
  Serve({"--db", "3.81", "--script",
         "381=" + File("381.sql", "INSERT INTO qorvu.dbo.sys_version(cversion) VALUES('3.81')\r\nGO\r\n"
                                  "INSERT INTO qorvu.dbo.no_such_table(a) VALUES(1)\r\nGO\r\n")});
  TempFolder out;
  const std::string path = out.path() + "/out.txt";
  std::FILE* file = std::fopen(path.c_str(), "w");
  // Three runs share one output file. The first reports the updates as pending without running
  // them; the second runs them, and the failed second batch makes it end with warnings; the first
  // batch recorded 3.81, so the third finds nothing newer and ends as done.
  EXPECT_EQ(updater::RunLineMode(Options(), false, true, file), updater::kExitPending);
  EXPECT_EQ(updater::RunLineMode(Options(), true, true, file), updater::kExitWithWarnings);
  EXPECT_EQ(updater::RunLineMode(Options(), false, false, file), updater::kExitDone);
  std::fclose(file);
  const std::string text = ReadFile(path);
  // One script at 20 seconds gives this estimate.
  EXPECT_NE(text.find("* ◎共需进行 1 项更新,预计所需时间 20 秒。\n"), std::string::npos) << text;
  // The row keeps its text; the failed batch and its diagnostic follow it.
  EXPECT_NE(text.find("4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 升级完成。B:2/E:1\n    batch 2 failed: ["),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("* ★ Qorvu 服务器系统升级更新完毕!\n"), std::string::npos);
  // Without a UTF-8 locale the texts stay GBK.
  EXPECT_NE(text.find(Gbk("3 | 查询Velkar升级信息 | 最新版本:3.81 | 查询Velkar完成")), std::string::npos);
}

// A script download of a few megabytes: a log or a pipe gets no progress
// lines at all, a terminal one at every tenth.
TEST_F(ServerUpdateTest, LineModeProgressOnlyOnATerminalAndAtEveryTenth) {
  Installed("3.83");
  // Noise keeps the zipped file close to its 3,000,000 bytes, so the download is long enough for
  // ten progress steps.
  Serve({"--db", "3.83", "--component=Tessalym=383:" + File("t.bin", Noise(3000000))});
  const std::string program = AddUnit("CSTessaly", ServiceState::kStopped);
  TempFolder out;
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    // Each pass restores the old program and clears sys_server_update, so the component is offered
    // again.
    WriteFile(program, "old");
    Seed("DELETE FROM sys_server_update");
    const std::string path = out.path() + "/out.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // The fifth argument says whether the output is a terminal; progress lines are written only
    // when it is.
    EXPECT_EQ(updater::RunLineMode(Options(), true, true, file, terminal), updater::kExitDone);
    std::fclose(file);
    const std::string text = ReadFile(path);
    int progressLines = 0;
    for (std::size_t at = text.find("正在下载文件"); at != std::string::npos; at = text.find("正在下载文件", at + 1)) {
      ++progressLines;
    }
    if (terminal) {
      // One line for each tenth gives 10, and at most one more line is accepted.
      EXPECT_GE(progressLines, 10) << text;
      EXPECT_LE(progressLines, 11) << text;
    } else {
      EXPECT_EQ(progressLines, 0) << text;
    }
    EXPECT_NE(text.find("4 | WeChat 微信服务 | Tessalym | 更新完成,服务保持停止状态。\n"), std::string::npos) << text;
  }
}

// The web site id is a text of the database like any other: quoted.
TEST_F(ServerUpdateTest, TheWebSiteIdIsQuotedInItsStatement) {
  Installed("3.83");
  HostWeb("7.0");
  // In SQL a doubled quote is one quote, so entry 45 holds the text nosuch' OR '1'='1. Quoted as a
  // literal in the lookup, it matches no site.
  Seed("UPDATE sys_dict SET dcvalue='nosuch'' OR ''1''=''1' WHERE dcname='45'");
  Serve({"--db", "3.83", "--web", "7.1"});
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  // No site of that id: no web platform here, nothing to list.
  EXPECT_FALSE(dlg.selfHostedWeb());
  EXPECT_EQ(dlg.stage(), Stage::kFinished);
}

// A list file offering 9999999.99: one row per version would never end.
TEST_F(ServerUpdateTest, AnAbsurdVersionFailsWithoutListing) {
  Installed("3.80");
  Serve({"--db", "9999999.99"});
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  EXPECT_EQ(dlg.stage(), Stage::kFailed);
  // Only the three check rows exist: the version gap is refused before any script row is made.
  ASSERT_EQ(dlg.rows().size(), 3u);
  const std::string status = Utf8(dlg.rows()[2].columns[3]);
  // The status gives the number of scripts needed and the limit of 300.
  EXPECT_EQ(status.rfind("升级信息有误:需要 ", 0), 0u) << status;
  EXPECT_NE(status.find(" 个数据库脚本,超过上限 300 个。"), std::string::npos) << status;
  EXPECT_FALSE(dlg.buttonEnabled());
}

// A stop that fails leaves the program in use: it is not replaced and no
// version is recorded, as on a system where the open for writing fails.
TEST_F(ServerUpdateTest, AServiceThatDidNotStopKeepsItsProgram) {
  Installed("3.83");
  Serve({"--db", "3.83", "--component=Tessalym=383:" + File("t.bin", "new")});
  platform::FakeServiceManager::Unit unit;
  unit.programPath = folder_.path() + "/services/CSTessaly";
  unit.states = {ServiceState::kRunning};
  // Six stop-pending states and then running: the stop never reaches stopped.
  unit.afterStop = {ServiceState::kStopPending, ServiceState::kStopPending, ServiceState::kStopPending,
                    ServiceState::kStopPending, ServiceState::kStopPending, ServiceState::kStopPending,
                    ServiceState::kRunning};
  services_.SetUnit("CSTessaly", unit);
  WriteFile(unit.programPath, "old program");
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  dlg.OnStartButton();
  EXPECT_EQ(Rows(dlg)[4], "4 | WeChat 微信服务 | Tessalym | 停止服务失败");
  Settle(dlg);
  EXPECT_EQ(dlg.stage(), Stage::kFailed);
  EXPECT_EQ(Rows(dlg)[4], "4 | WeChat 微信服务 | Tessalym | 写文件错误，异常终止！ the service CSTessaly did not stop");
  // The program keeps its old contents, no version is recorded, and no start is sent.
  EXPECT_EQ(ReadFile(unit.programPath), "old program");
  EXPECT_EQ(QueryText("SELECT count(*) FROM sys_server_update"), "0;");
  EXPECT_TRUE(Calls("Start").empty());
}

// Replacements that fail for a reason of the system show it after the text.
class FullDisk : public platform::ProgramFilesWrapper {
 public:
  // Wraps the default program files and changes only Replace, which fails every time with a system
  // reason that names a temporary file beside the target.
  FullDisk() : ProgramFilesWrapper(platform::ProgramFiles::Default()) {}
  bool Replace(std::string_view path, std::string_view, std::string* error) override {
    *error = std::string(path) + ".qorvu-new-Ab12Cd: No space left on device";
    return false;
  }
};

TEST_F(ServerUpdateTest, AFailedWriteShowsTheSystemsReason) {
  Installed("3.83");
  Serve({"--db", "3.83", "--component=Tessalym=383:" + File("t.bin", "new")});
  const std::string program = AddUnit("CSTessaly", ServiceState::kStopped);
  WriteFile(program, "old");
  FullDisk disk;
  updater::UpdaterOptions options = Options();
  options.programFiles = &disk;
  RecordingView view;
  CServerUpdateDlg dlg(options, &view);
  Check(dlg);
  Confirm(dlg);
  EXPECT_EQ(dlg.stage(), Stage::kFailed);
  EXPECT_EQ(Rows(dlg)[4], "4 | WeChat 微信服务 | Tessalym | 写文件错误，异常终止！ " + program +
                              ".qorvu-new-Ab12Cd: No space left on device");
  // The reason is also kept in the row's detail, without the status text in front of it.
  EXPECT_EQ(dlg.rows()[4].detail, program + ".qorvu-new-Ab12Cd: No space left on device");
}

// What a replacement killed by SIGKILL left beside a program is gone once
// the window has listed the component.
TEST_F(ServerUpdateTest, LeftoversBesideAProgramAreRemovedAtStart) {
  Installed("3.83");
  Serve({"--db", "3.83", "--component=Tessalym=383:" + File("t.bin", "new")});
  const std::string program = AddUnit("CSTessaly", ServiceState::kStopped);
  WriteFile(program, "old");
  // A 100,000-byte file with the temporary suffix sits beside the program; Check removes it while
  // listing the component and leaves the program itself alone.
  WriteFile(program + ".qorvu-new-k1Ll3d", std::string(100000, 'p'));
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  EXPECT_FALSE(std::filesystem::exists(program + ".qorvu-new-k1Ll3d"));
  EXPECT_EQ(ReadFile(program), "old");
}

// A run that ends early starts again the services it stopped; one it could
// not start is remembered beside the program, and the next run treats it as
// running: it stops nothing more, updates it and starts it.
TEST_F(ServerUpdateTest, AFailedRunStartsTheServicesItStopped) {
  Installed("3.80");
  const std::string program = AddUnit("CSTessaly", ServiceState::kRunning);
  WriteFile(program, "old program");
  std::vector<std::string> args = {"--db", "3.81", "--script", "381=" + File("381.sql", "SELECT 1\r\nGO\r\n"),
                                   "--component=Tessalym=383:" + File("t.bin", "new")};
  // The script download gets 404, so the run fails before the component is replaced.
  WriteFile(Behaviours(), R"({"/qorvu/update1/sql/update381.sql.zip":{"mode":"status","code":404}})");
  Serve(args);
  // After a failed restart this file holds the unit's name followed by LF; it is absent when the
  // unit was started again.
  const std::string stoppedFile = program_ + "QorvuUpdate.stopped";
  {
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    Confirm(dlg);
    EXPECT_EQ(dlg.stage(), Stage::kFailed);
    EXPECT_EQ(Rows(dlg)[4], "4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 与Velkar服务器通讯失败(8)...");
    // The unit, stopped for the run, is started again, and the row says it was not updated.
    EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 未更新,服务已重新启动。");
    EXPECT_EQ(Calls("Start"), std::vector<std::string>{"Start CSTessaly"});
    EXPECT_EQ(services_.UnitState("CSTessaly"), ServiceState::kRunning);
    EXPECT_FALSE(std::filesystem::exists(stoppedFile));
  }
  // The same, with a start that fails: the unit is remembered.
  platform::FakeServiceManager::Unit unit;
  unit.programPath = program;
  unit.states = {ServiceState::kRunning};
  // A start that passes through start-pending to stopped fails, so the unit stays stopped and its
  // name is written to the file.
  unit.afterStart = {ServiceState::kStartPending, ServiceState::kStopped};
  services_.SetUnit("CSTessaly", unit);
  {
    RecordingView view;
    CServerUpdateDlg dlg(Options(), &view);
    Check(dlg);
    Confirm(dlg);
    EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 未更新,重新启动服务失败！");
    EXPECT_EQ(services_.UnitState("CSTessaly"), ServiceState::kStopped);
    EXPECT_EQ(ReadFile(stoppedFile), "CSTessaly\n");
  }
  // The server is mended; the next run finds the unit stopped by the broken
  // run, treats it as running, and starts it after its update.
  WriteFile(Behaviours(), "{}");
  // The unit now reports stopped; because it is named in the file, the row shows it as stopped by
  // the interrupted run and it is handled as running.
  unit.states = {ServiceState::kStopped};
  unit.afterStart = {ServiceState::kRunning};
  services_.SetUnit("CSTessaly", unit);
  RecordingView view;
  CServerUpdateDlg dlg(Options(), &view);
  Check(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kReady);
  EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 上次升级中断时停止,按运行处理");
  dlg.OnStartButton();
  // The stop of the already stopped unit reports ok.
  EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 停止服务 ok");
  Settle(dlg);
  ASSERT_EQ(dlg.stage(), Stage::kFinished) << Rows(dlg)[4];
  EXPECT_EQ(Rows(dlg)[5], "5 | WeChat 微信服务 | Tessalym | 更新完成,服务已启动。");
  EXPECT_EQ(ReadFile(program), "new");
  EXPECT_EQ(services_.UnitState("CSTessaly"), ServiceState::kRunning);
  EXPECT_FALSE(std::filesystem::exists(stoppedFile));
  // The mended run ends as done, and the file is gone.
  EXPECT_EQ(updater::ExitCodeFor(dlg.outcome(), dlg.warnings()), updater::kExitDone);
}

// An https update server whose certificate the trust store refuses: the row
// says why after the code.
TEST_F(ServerUpdateTest, ARefusedCertificateIsNamedInTheRow) {
  Installed("3.80");
  ASSERT_TRUE(MakeRelease(release_, {"--db", "3.81"}));
  const std::string certificates = folder_.path() + "/certs";
  std::filesystem::create_directories(certificates);
  ASSERT_TRUE(testing_http::MakeTestCertificates(certificates));
  // The test authority is trusted; the self-signed server is not.
  ::setenv("SSL_CERT_FILE", (certificates + "/ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", certificates.c_str(), 1);
  // The server uses the self-signed certificate, which the test authority did not sign.
  UpdateServerProcess server(release_, Behaviours(), Log(), certificates + "/selfsigned.pem",
                             certificates + "/selfsigned.key");
  ASSERT_TRUE(server.ok());
  updater::UpdaterOptions options = Options();
  ASSERT_TRUE(updater::ParseServerAddress("https://localhost:" + std::to_string(server.port()),
                                          &options.primaryServer));
  RecordingView view;
  CServerUpdateDlg dlg(options, &view);
  Check(dlg);
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(dlg.stage(), Stage::kFailed);
  const std::string status = Rows(dlg)[2];
  // The row's status is the communication error with code 6, followed by the verifier's reason.
  EXPECT_EQ(status.rfind("3 | 查询Velkar升级信息 |  | 与Velkar服务器通讯失败(6)... ", 0), 0u) << status;
  EXPECT_NE(status.find("certificate verify failed"), std::string::npos) << status;
  EXPECT_NE(dlg.rows()[2].detail.find("certificate verify failed"), std::string::npos);
}

// With an https primary, a plain alternate that nobody named is refused at
// confirmation; the administrator can choose the primary and go on.
TEST_F(ServerUpdateTest, APlainAlternateIsRefusedBesideAnHttpsPrimary) {
  Installed("3.80");
  Serve({"--db", "3.81", "--script", "381=" + File("381.sql", "SELECT 1\r\nGO\r\n")});
  updater::UpdaterOptions options = Options();
  // refuseAlternate marks the primary as https with an alternate nobody named.
  options.refuseAlternate = true;
  RecordingView view;
  CServerUpdateDlg dlg(options, &view);
  Check(dlg);
  dlg.SetNetworkChoice(1);
  // With choice 1 the start is refused: one message box, no confirmation question, no unit
  // stopped, and the stage stays ready.
  dlg.OnStartButton();
  EXPECT_EQ(dlg.stage(), Stage::kReady);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].rfind("网络选择提示: 主更新服务器使用 https,", 0), 0u) << view.messages[0];
  EXPECT_TRUE(view.questions.empty());
  EXPECT_TRUE(Calls("SendStop").empty());
  dlg.SetNetworkChoice(0);
  // Back on choice 0 the same dialog confirms and finishes.
  Confirm(dlg);
  EXPECT_EQ(dlg.stage(), Stage::kFinished);
  // The line mode ends with a failure when the kept choice is refused.
  WriteFile(program_ + "Qorvu.rut", std::string("\x01\x00\x00\x00", 4));
  Seed("DELETE FROM sys_version");
  Installed("3.80");
  TempFolder out;
  std::FILE* file = std::fopen((out.path() + "/out.txt").c_str(), "w");
  EXPECT_EQ(updater::RunLineMode(options, true, true, file), updater::kExitFailed);
  std::fclose(file);
}

}  // namespace
}  // namespace update_test
