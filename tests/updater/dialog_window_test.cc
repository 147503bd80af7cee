// The update program shown in a dialog window (the Windows program's), on
// the fake dialog: what the window shows and asks, the download messages
// arriving as the window's posted messages, and the exit status.
#include "platform/dialog_window.h"
#include "tests/updater/updater_fixture.h"
#include "updater/dialog_window.h"
#include "updater/line_mode.h"

namespace update_test {
namespace {

// Called during static initialisation, so it takes effect before any test runs.
const auto* const kStandin = standin_test::AddStandinEnvironment();

using platform::DialogIcon;
using platform::FakeDialogWindow;
using platform::ServiceState;
using Step = platform::FakeDialogWindow::Step;

class DialogWindowTest : public UpdaterTest {
 protected:
  // Seeds the installed database version that the update starts from.
  void Installed(const char* version) {
    Seed(std::string("INSERT INTO sys_version(cversion) VALUES('") + version + "')");
  }
  // Joins the row's four columns with " | ".
  static std::string Row(const platform::DialogRow& row) {
    return Utf8(row.columns[0]) + " | " + Utf8(row.columns[1]) + " | " + Utf8(row.columns[2]) + " | " +
           Utf8(row.columns[3]);
  }
};

TEST_F(DialogWindowTest, AWholeRunAsTheWindowShowsIt) {
  Installed("3.80");
  // The server offers database 3.81 with a two-batch script whose second batch inserts into a
  // table that does not exist. It also offers a component Tessalym 383 carrying a 400000-byte
  // program.
  Serve({"--db", "3.81", "--script",
         "381=" + File("381.sql", "SELECT 1\r\nGO\r\nINSERT INTO qorvu.dbo.no_such_table(a) VALUES(1)\r\nGO\r\n"),
         "--component=Tessalym=383:" + File("tessaly.bin", std::string(400000, 'n')) + ":new agent"});
  // A running unit whose program file the component replaces; its old contents let the test see
  // the replacement.
  const std::string program = AddUnit("CSTessaly", ServiceState::kRunning);
  WriteFile(program, "old program");

  FakeDialogWindow window;
  // Network 1, start and confirm, the details of the rows, close at the end.
  window.steps = {Step::kChoice1, Step::kButton, Step::kList, Step::kButton};
  // The single true answers yes to the confirmation question.
  window.answers = {true};
  // Only the second batch fails, so the run ends with warnings rather than failure.
  EXPECT_EQ(updater::RunDialogWindow(Options(), window), updater::kExitWithWarnings);  // a failed batch

  EXPECT_TRUE(window.closed);
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_TRUE(window.boxes[0].question);
  EXPECT_EQ(Utf8(window.boxes[0].title), "确认提示");
  EXPECT_NE(Utf8(window.boxes[0].text).find("从 3.80 到 3.81"), std::string::npos);
  EXPECT_EQ(Utf8(window.boxes[1].title), "详细信息");
  EXPECT_NE(window.boxes[1].text.find("batch 2 failed: ["), std::string::npos) << window.boxes[1].text;

  ASSERT_EQ(window.rows.size(), 6u);
  EXPECT_EQ(Row(window.rows[3]), "※ | ※检测结果※ | ※需要更新如下系统服务※ | ");
  EXPECT_EQ(window.rows[3].textColour, 0x808080u);
  EXPECT_EQ(Row(window.rows[4]), "4 | Qorvu 版本升级 | 更新数据库到:3.81版 | 升级完成。B:2/E:1");
  EXPECT_EQ(Row(window.rows[5]), "5 | WeChat 微信服务 | new agent | 更新完成,服务已启动。");
  EXPECT_EQ(window.rows[5].textColour, 0x008000u);
  EXPECT_EQ(Utf8(window.statusLine), "★ Qorvu 服务器系统升级更新完毕!");
  EXPECT_EQ(window.progress, 100);
  EXPECT_GT(window.progressUpdates, 1);  // the progress messages reached the window
  EXPECT_EQ(Utf8(window.buttonText), "□□ 点击关闭 □□");
  EXPECT_EQ(window.choice, 1);
  // The choice is read at the confirmation and disabled afterwards.
  EXPECT_FALSE(window.choiceEnabled);  // read at the confirmation, fixed afterwards
  EXPECT_EQ(window.tones, (std::vector<std::pair<int, int>>{{462, 300}, {494, 300}, {530, 300}}));
  EXPECT_EQ(ReadFile(program_ + "Qorvu.rut"), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(ReadFile(program), std::string(400000, 'n'));
}

TEST_F(DialogWindowTest, ExitStatusesAndTheirWindows) {
  Installed("3.80");
  // The script download answers 404, which produces the failed download in the second block; the
  // first block stops before any download.
  WriteFile(Behaviours(), R"({"/qorvu/update1/sql/update381.sql.zip":{"mode":"status","code":404}})");
  Serve({"--db", "3.81", "--script", "381=" + File("381.sql", "SELECT 1\r\nGO\r\n")});
  {
    SCOPED_TRACE("closed with updates pending");
    FakeDialogWindow window;
    // With no answers, the question is answered no, so the updates stay pending.
    window.steps = {Step::kButton, Step::kClose};  // "no" to the question, then close
    EXPECT_EQ(updater::RunDialogWindow(Options(), window), updater::kExitPending);
    EXPECT_TRUE(window.closed);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_TRUE(window.boxes[0].question);
  }
  {
    SCOPED_TRACE("a failed download");
    FakeDialogWindow window;
    window.steps = {Step::kButton, Step::kButton};  // start, then close with the button
    window.answers = {true};
    EXPECT_EQ(updater::RunDialogWindow(Options(), window), updater::kExitFailed);
    EXPECT_TRUE(window.closed);
    EXPECT_EQ(window.tones, (std::vector<std::pair<int, int>>{{500, 500}, {800, 500}}));
    EXPECT_EQ(Utf8(window.rows[4].columns[3]), "与Velkar服务器通讯失败(8)...");
    EXPECT_EQ(window.rows[4].textColour, 0xFF0000u);
    EXPECT_EQ(Utf8(window.buttonText), "□□ 点击关闭 □□");
  }
  {
    SCOPED_TRACE("the settings cannot be read");
    // An empty fake registry makes the settings unreadable, so the run fails without any scripted
    // steps and ends on an information box.
    platform::FakeRegistry missing;
    updater::UpdaterOptions options = Options();
    options.registry = &missing;
    FakeDialogWindow window;
    EXPECT_EQ(updater::RunDialogWindow(options, window), updater::kExitFailed);
    EXPECT_TRUE(window.closed);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(Utf8(window.boxes.back().title), "服务器验证失败提示");
    EXPECT_EQ(window.boxes.back().icon, DialogIcon::kInformation);
  }
}

}  // namespace
}  // namespace update_test
