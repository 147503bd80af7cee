// A whole update program on the test's stand-ins: the stand-in courier
// database behind the real driver manager, the stand-in update server on a
// loopback port, the fake service manager, real files in a temporary folder,
// and a view that records what the window would show and ask.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/service_manager.h"
#include "shared/reg_settings.h"
#include "testing/odbc/sqlite_schema.h"
#include "tests/gbk_text.h"
#include "tests/standin_environment.h"
#include "tests/temp_folder.h"
#include "tests/updater/update_server_process.h"
#include "updater/server_update.h"

namespace update_test {

using gbk_text::Gbk;
using gbk_text::Utf8;

// Records the window's boxes and beeps; answers questions with `answer`.
class RecordingView : public updater::UpdateView {
 public:
  void Changed() override {}
  void ShowMessage(std::string_view text, std::string_view title, updater::MessageIcon) override {
    messages.push_back(Utf8(std::string(title)) + ": " + Utf8(std::string(text)));
    if (onMessage) onMessage();
  }
  bool AskYesNo(std::string_view text, std::string_view title) override {
    questions.push_back(Utf8(std::string(title)) + ": " + Utf8(std::string(text)));
    return answer;
  }
  void Beep(updater::Beeps beeps) override { this->beeps.push_back(beeps); }

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<updater::Beeps> beeps;
  bool answer = true;
  std::function<void()> onMessage;
};

class UpdaterTest : public standin_test::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    updater::g_bUpdating = false;
    program_ = folder_.path() + "/program/";
    release_ = folder_.path() + "/release";
    ::mkdir(program_.c_str(), 0755);
    ::mkdir((folder_.path() + "/services").c_str(), 0755);
    unsigned char value[shared::kRegValueSize];
    ASSERT_TRUE(shared::ScrambleRegValue(standin_test::Standin().dsn(), 1, value));
    registry_.exists = true;
    registry_.values[std::string(shared::kRegItemDsn)] = std::string(reinterpret_cast<char*>(value), sizeof value);
    ASSERT_TRUE(shared::ScrambleRegValue("sa", 2, value));
    registry_.values[std::string(shared::kRegItemUser)] = std::string(reinterpret_cast<char*>(value), sizeof value);
    ASSERT_TRUE(shared::ScrambleRegValue("", 3, value));
    registry_.values[std::string(shared::kRegItemPassword)] =
        std::string(reinterpret_cast<char*>(value), sizeof value);
  }

  // SQL on one of the stand-in's database files, straight through SQLite.
  void Seed(const std::string& sql, bool pandel = false) {
    const std::string path = pandel ? standin_test::Standin().pandel_db() : standin_test::Standin().qorvu_db();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    standin::RegisterSqlServerFunctions(db);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::string QueryText(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(standin_test::Standin().qorvu_db().c_str(), &db);
    standin::RegisterSqlServerFunctions(db);
    std::string result;
    sqlite3_exec(db, sql.c_str(),
                 [](void* out, int n, char** values, char**) {
                   auto* text = static_cast<std::string*>(out);
                   for (int i = 0; i < n; ++i) *text += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : ";");
                   return 0;
                 },
                 &result, nullptr);
    sqlite3_close(db);
    return result;
  }

  // A release on the stand-in update server (make_release.py arguments).
  void Serve(const std::vector<std::string>& releaseArgs) {
    ASSERT_TRUE(MakeRelease(release_, releaseArgs));
    server_ = std::make_unique<UpdateServerProcess>(release_, Behaviours(), Log());
    ASSERT_TRUE(server_->ok());
  }
  std::string Behaviours() const { return folder_.path() + "/behaviours.json"; }
  std::string Log() const { return folder_.path() + "/requests.log"; }
  std::string File(const std::string& name, const std::string& data) {
    const std::string path = folder_.path() + "/" + name;
    WriteFile(path, data);
    return path;
  }

  // A service unit whose program lives in the test's services folder.
  std::string AddUnit(const std::string& name, platform::ServiceState state) {
    platform::FakeServiceManager::Unit unit;
    unit.programPath = folder_.path() + "/services/" + name;
    unit.states = {state};
    services_.SetUnit(name, unit);
    return unit.programPath;
  }

  updater::UpdaterOptions Options() {
    updater::UpdaterOptions options;
    options.programFolder = program_;
    const auto port = static_cast<std::uint16_t>(server_ ? server_->port() : 1);
    options.primaryServer = {"127.0.0.1", port};
    options.alternateServer = {"127.0.0.1", port};
    options.webServerUnit = "apache2";
    options.webModuleFallback = folder_.path() + "/fallback/Pandel.dll";
    options.waits.pollMs = 1;
    options.waits.maxPolls = 5;
    options.waits.sleep = [](int) {};
    options.registry = &registry_;
    options.services = &services_;
    return options;
  }

  // Handles the download thread's messages until the window waits for the
  // administrator (or 60 seconds pass).
  static void Settle(updater::CServerUpdateDlg& dlg) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dlg.stage() == updater::Stage::kWaitingList || dlg.stage() == updater::Stage::kRunning ||
           dlg.stage() == updater::Stage::kChecking) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window never settled";
      updater::WindowMessage message;
      if (dlg.queue().Take(&message, 100)) dlg.HandleMessage(message);
    }
  }

  // The checks and the list file: the window then waits for the administrator.
  static void Check(updater::CServerUpdateDlg& dlg) {
    dlg.OnInitDialog();
    Settle(dlg);
  }
  // Confirms (the view answers) and runs the update to its end.
  static void Confirm(updater::CServerUpdateDlg& dlg) {
    dlg.OnStartButton();
    Settle(dlg);
  }

  // Column texts of every row in UTF-8, "a | b | c | d".
  static std::vector<std::string> Rows(const updater::CServerUpdateDlg& dlg) {
    std::vector<std::string> rows;
    for (const updater::ReportRow& row : dlg.rows()) {
      rows.push_back(Utf8(row.columns[0]) + " | " + Utf8(row.columns[1]) + " | " + Utf8(row.columns[2]) +
                     " | " + Utf8(row.columns[3]));
    }
    return rows;
  }

  TempFolder folder_;
  std::string program_;
  std::string release_;
  platform::FakeRegistry registry_;
  platform::FakeServiceManager services_;
  RecordingView view_;
  std::unique_ptr<UpdateServerProcess> server_;
};

}  // namespace update_test
