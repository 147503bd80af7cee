// The update program's window logic, apart from how it is drawn: the check
// sequence, the update list with its time estimate, the confirmation, the run
// of the update items and each step's report. The terminal window and the
// line-mode runner (main.cc) present it through UpdateView and feed it the
// download thread's messages from its queue.
//
// Everything here runs on the window thread, except DownloadThread, which
// only fills the download buffer and posts to the queue.
#pragma once

#include "platform/odbc_api.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/db/connection.h"
#include "platform/env.h"
#include "platform/network.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "updater/components.h"
#include "updater/download.h"
#include "updater/message_queue.h"
#include "updater/service_control.h"

namespace updater {

// Set while the update run goes on: closing is refused.
extern std::atomic<bool> g_bUpdating;
// Found by the database checks in the web site's program folder: libxl.dll
// (the web module then comes in its libxl build) and Quenda.dll (the data
// interface is updated with the web module). Window thread only.
extern bool g_bHasLibxl;
extern bool g_bHasQuenda;

// Row text colours (on white), by what they mark.
enum class Colour {
  kDefault,    // black
  kGreen,      // finished steps (0, 128, 0)
  kGrey,       // the header row (128, 128, 128)
  kSteelBlue,  // database and web platform version rows (0, 102, 153)
  kBlue,       // components whose service runs (0, 0, 255)
  kPurple,     // components whose service is stopped (153, 0, 102)
  kRed,        // failures, progress (255, 0, 0)
  kOlive,      // a component while its service starts (128, 128, 0)
};

struct ReportRow {
  std::string columns[4];  // GBK: step, name, description, status
  Colour colour = Colour::kDefault;
  int value = 0;  // update rows: what they stand for
  // What the status cannot hold: the batches of a script that failed with
  // their diagnostics, the system's reason of a failed write or exchange.
  // Lines separated by '\n'; shown by the line mode and the window's detail
  // view.
  std::string detail;
};

// What the rows' statuses cannot hold (the failed batches of a script, the
// system's reason of a failed write or exchange), row by row, as the text of
// a box: CR LF line ends; the "no details" text when no row has any.
std::string DetailsText(const std::vector<ReportRow>& rows);

enum class MessageIcon { kNone, kInformation, kStop };
enum class Beeps { kThreeTone, kTwoTone };

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // The rows, the status line, the progress or the button changed.
  virtual void Changed() = 0;
  // Modal boxes; texts and titles are GBK.
  virtual void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) = 0;
  virtual bool AskYesNo(std::string_view text, std::string_view title) = 0;
  virtual void Beep(Beeps beeps) = 0;
  // Only the download progress (the status line, the bar, the row's
  // percentage) changed.
  virtual void ProgressChanged() { Changed(); }
};

struct UpdaterOptions {
  std::string programFolder;     // ends with '/'; "Qorvu.rut" lives there
  ServerAddress primaryServer;   // the list file always comes from here
  ServerAddress alternateServer; // network choice 1
  // The primary is https and the alternate a plain address nobody named:
  // network choice 1 is refused at confirmation.
  bool refuseAlternate = false;
  std::string webServerUnit = platform::kSystemWebServer;  // runs the web module
  // Where the web module goes when its own folder cannot be written.
  std::string webModuleFallback = platform::kPathSeparator == '\\' ? "d:\\wwwroot\\cgi-bin\\Pandel.dll"
                                                                   : "/var/www/cgi-bin/Pandel.dll";
  ServiceWaits waits;
  DownloadTimeouts timeouts;
  platform::Registry* registry = nullptr;
  platform::ServiceManager* services = nullptr;
  platform::Network* network = nullptr;
  platform::Env* env = nullptr;                    // Env::Default() when null
  platform::ProgramFiles* programFiles = nullptr;  // ProgramFiles::Default() when null
};

// Beyond this many database and web platform script rows a list file is
// taken for broken: no release has ever needed more than a few dozen.
inline constexpr int kMaxScriptRows = 300;
// Beside the program: the services a run stopped and has not started again
// (one unit name a line), so that the next run starts them after a run that
// ended early or was killed.
inline constexpr char kStoppedServicesFile[] = "QorvuUpdate.stopped";

enum class Stage {
  kChecking,     // inside the check sequence
  kWaitingList,  // the list file is being fetched
  kReady,        // update rows listed; the button starts
  kRunning,      // confirmed; one download and one item after the other
  kFinished,     // nothing to do or all done; the button closes
  kFailed,       // a check or a step failed; the button stays disabled
  kQuit,         // the program is to end
};

class CServerUpdateDlg {
 public:
  CServerUpdateDlg(UpdaterOptions options, UpdateView* view);
  ~CServerUpdateDlg();
  CServerUpdateDlg(const CServerUpdateDlg&) = delete;
  CServerUpdateDlg& operator=(const CServerUpdateDlg&) = delete;

  // Allocates the work buffers, runs the checks and starts the list file's
  // download.
  void OnInitDialog();
  // The start / close button.
  void OnStartButton();
  // A close request; false (with the refusal shown) while updating.
  bool OnClose();
  // One message of the download thread.
  void HandleMessage(const WindowMessage& message);
  MessageQueue& queue() { return queue_; }

  // --- what the window shows ---
  const std::vector<ReportRow>& rows() const { return rows_; }
  const std::string& statusLine() const { return statusLine_; }
  int progress() const { return progress_; }
  const std::string& buttonText() const { return buttonText_; }
  bool buttonEnabled() const { return buttonEnabled_; }
  Stage stage() const { return stage_; }
  // The stage the window was in when it was asked to quit (or stage()).
  Stage outcome() const { return stage_ == Stage::kQuit ? quitFrom_ : stage_; }
  int networkChoice() const { return networkChoice_; }
  void SetNetworkChoice(int choice) { networkChoice_ = choice == 1 ? 1 : 0; }
  // Failed service stops and starts and failed script batches of this run.
  int warnings() const { return warnings_; }
  // A line for a work-buffer shortage, which has no row to go to.
  const std::string& fatalText() const { return fatalText_; }

  // --- state, for tests ---
  int dbVersion() const { return dbVersion_; }
  int webVersion() const { return webVersion_; }
  bool selfHostedWeb() const { return selfHostedWeb_; }
  const UpdateComponent& component(int index) const { return components_[index]; }

 private:
  // Check sequence and its steps.
  void RunChecks();
  bool ReadSettings();
  bool CheckDatabase();
  bool ConnectDatabase();
  // Download and its items.
  void StartServerQuery();
  void StartNextDownload();
  void StartDownloadThread();
  void JoinDownloadThread();
  platform::Network* Network() const;
  void OnDownloadDone(int code);
  void OnDownloadProgress(int received);
  void ParseList();
  int ListUpdates();
  void AddNothingRow();
  void FinishRun();
  void FailRun();
  void Quit(Stage from);
  // Starts again the services this run (or a broken-off earlier one)
  // stopped and did not start, after the run ended early.
  void RestartStoppedServices();
  void SaveStoppedServices();
  // The unit whose stop and start a component's replacement waits on: its
  // own, or the web server's for the data interface.
  std::string RestartUnit(const UpdateComponent& c) const;
  bool UnpackDownload(std::size_t capacity, std::size_t* length);
  bool RunSqlScript();
  bool ApplyComponent(int index);
  // Rows.
  int AddRow(std::string_view step, std::string_view name, std::string_view description,
             std::string_view status, Colour colour, int value = 0);
  void SetRowStatus(std::string_view text, bool success);
  void SetRowText(int row, std::string_view text, Colour colour);
  // The unit that a component's service name stands for.
  std::string ServiceUnit(std::string_view serviceName) const;
  void SaveNetworkChoice();
  platform::Env* Env() const;
  platform::ProgramFiles* ProgramFiles() const;
  void ReleaseDatabase();

  UpdaterOptions options_;
  UpdateView* view_;
  MessageQueue queue_;

  // Settings (32 bytes each, as the registry reader is given them).
  char dsn_[32] = "qorvu";
  char user_[32] = "sa";
  char password_[32] = "";
  SQLHENV env_ = SQL_NULL_HENV;
  DbConnection connection_;

  char versionText_[8] = {};
  char siteId_[128] = {};
  std::string webFolder_;
  int dbVersion_ = 0;
  int webVersion_ = 70;
  bool selfHostedWeb_ = false;
  int latestDbVersion_ = 0;
  int latestWebVersion_ = 0;
  UpdateComponent components_[kComponentCount];
  char localNames_[kComponentCount][256] = {};  // the file each component replaces in its folder
  int webModuleIndex_ = -1;
  int dataInterfaceIndex_ = -1;
  int webModuleRow_ = -1;

  int networkChoice_ = 0;
  int networkChoiceAtStart_ = 0;
  ServerAddress itemServer_;

  std::unique_ptr<char[]> downloadBuffer_;
  std::unique_ptr<char[]> unpackBuffer_;
  DownloadJob job_;
  DownloadCancel cancel_;
  std::thread downloadThread_;
  int shownPercent_ = 0;

  std::vector<ReportRow> rows_;
  int currentRow_ = -1;
  int headerRow_ = -1;
  std::string statusLine_;
  int progress_ = 0;
  std::string buttonText_;
  bool buttonEnabled_ = false;
  bool stopFlag_ = false;
  Stage stage_ = Stage::kChecking;
  Stage quitFrom_ = Stage::kFailed;
  // Units stopped by this run (or found stopped by an earlier one) and not
  // started again; units whose stop failed.
  std::set<std::string> stoppedUnits_;
  std::set<std::string> stopFailedUnits_;
  int warnings_ = 0;
  std::string fatalText_;
};

}  // namespace updater
