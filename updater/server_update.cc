/*
 * Runs the server update dialog from start to finish. It reads the saved network choice and the
 * list of services an earlier run left stopped, connects to the database over ODBC and checks
 * versions (steps 1 and 2), then downloads a list file on a worker thread (step 3). The download
 * thread posts messages that HandleMessage passes to OnDownloadDone and OnDownloadProgress. The
 * list becomes rows of SQL scripts and component files. After confirmation, OnStartButton stops
 * the services and works through the rows one download at a time until FinishRun or FailRun. job_,
 * rows_, currentRow_, stage_ and stoppedUnits_ are shared by every step, and stoppedUnits_ is
 * mirrored to a file.
 */
#include "updater/server_update.h"

#include "platform/odbc_api.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "agent/db/statement_text.h"
#include "platform/env.h"
#include "shared/reg_settings.h"
#include "updater/apply.h"
#include "updater/texts.h"

namespace updater {

// Set when a confirmed run begins, and cleared by FailRun, FinishRun and OnDownloadDone after a
// stop; OnClose refuses to close while it is set.
std::atomic<bool> g_bUpdating{false};
// Set by CheckDatabase from a file found in the web folder; StartNextDownload then fetches the "x"
// variant of the web module's zip.
bool g_bHasLibxl = false;
// Set by CheckDatabase; ListUpdates lists the data interface only while it is true.
bool g_bHasQuenda = false;

namespace {

using namespace updater_text;

// Prefix of every download path: the list file, both kinds of script and the component zips all
// lie below it.
constexpr const char kUpdatePath[] = "/qorvu/update1/";
// Kept in the program folder; it holds the network choice as 4 little-endian bytes, written by
// SaveNetworkChoice and read by the constructor.
constexpr const char kNetworkFile[] = "Qorvu.rut";
constexpr const char kDefaultCaption[] = "QorvuServerUpdate";
// ODBC takes integer attributes through a pointer-sized value, so the seconds are cast to
// SQLPOINTER at the call.
constexpr SQLULEN kLoginTimeoutSeconds = 30;
constexpr int kMinimumDbVersion = 373;
// The path buffer in ListUpdates is one byte larger, so the folder text always keeps a terminating
// zero.
constexpr std::size_t kServiceFolderCapacity = 255;

// Formats into a 1024-byte stack buffer first. When vsnprintf reports a longer result, the text is
// formatted a second time into a string of exactly that size plus one, and the terminator is
// trimmed off. For example, a 1500-character result gives n = 1500, a second pass into 1501 bytes,
// and a resize to 1500. va_start is called again because the first pass used up the argument list.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  char buffer[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A negative count means a formatting error, and the result is then an empty string.
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// ODBC calls take unsigned character text, so the fixed char buffers are passed in place without a
// copy.
SQLCHAR* AsSqlText(char* text) { return reinterpret_cast<SQLCHAR*>(text); }

// folder, the separator and name.
std::string InFolder(std::string_view folder, std::string_view name) {
  // For example, ("a", "b") gives "a", the separator, then "b". An empty folder gives the
  // separator followed by the name, which ApplyComponent uses to search a path for a file name.
  std::string path(folder);
  path += platform::kPathSeparator;
  path += name;
  return path;
}

// Runs a one-column text query and reads its first row into value; result:
// -1 statement handle failed, 0 query failed, 1 ran (*found tells whether a
// row came).
template <std::size_t N>
int QueryFirstText(const DbConnection& connection, const char* sql, char (&value)[N],
                   bool* found) {
  // The text column is bound after Execute, so Fetch writes the first row straight into value.
  // When the result is not 1, *found is left untouched.
  DbStatement statement;
  if (!statement.Allocate(connection)) return -1;
  if (!statement.Execute(sql) || !statement.BindText(1, value)) return 0;
  *found = statement.Fetch();
  return 1;
}

}  // namespace

// Builds one block of text from the rows that carry a detail: a "step name:" header, then each
// detail line indented by two spaces, with CRLF line endings. Later blocks are preceded by one
// more CRLF, which leaves a blank line between them. For example, a detail of "a\nb" gives "
// a\r\n  b\r\n", and a trailing "\n" adds no empty line. When no row has a detail, the result is
// kNoDetails.
std::string DetailsText(const std::vector<ReportRow>& rows) {
  std::string text;
  for (const ReportRow& row : rows) {
    if (row.detail.empty()) continue;
    if (!text.empty()) text += "\r\n";
    text += row.columns[0] + " " + row.columns[1] + ":\r\n";
    std::string_view detail = row.detail;
    while (!detail.empty()) {
      const std::size_t end = detail.find('\n');
      text += "  " + std::string(detail.substr(0, end)) + "\r\n";
      if (end == std::string_view::npos) break;
      detail.remove_prefix(end + 1);
    }
  }
  return text.empty() ? std::string(updater_text::kNoDetails) : text;
}

CServerUpdateDlg::CServerUpdateDlg(UpdaterOptions options, UpdateView* view)
    : options_(std::move(options)), view_(view) {
  // The network choice of the last confirmed run: a 4-byte little-endian int.
  std::string choice;
  // At most 4 bytes are read, and only an exact 4-byte file counts. For example, the bytes 01 00
  // 00 00 give 1, and any other value, 2 included, gives 0.
  if (Env()->ReadFile(options_.programFolder + kNetworkFile, 4, &choice) && choice.size() == 4) {
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(choice[i])); };
    const std::uint32_t value = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    networkChoice_ = value == 1 ? 1 : 0;
  }
  // Services an earlier run stopped and could not start again, because it
  // ended early or was killed: this run treats them as running.
  std::string stopped;
  // The file holds one unit name per line and is read up to 64 KiB; empty lines are skipped and
  // duplicates collapse in the set.
  if (Env()->ReadFile(options_.programFolder + kStoppedServicesFile, 64 * 1024, &stopped)) {
    std::string_view rest = stopped;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view unit = rest.substr(0, end);
      if (!unit.empty()) stoppedUnits_.insert(std::string(unit));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // Remembered so that OnStartButton rewrites the file only when the user changed the choice.
  networkChoiceAtStart_ = networkChoice_;
  buttonText_ = kButtonStart;
  itemServer_ = options_.primaryServer;
}

// Cancelling first lets the thread return so the join does not wait out the download; the database
// handles are freed last.
CServerUpdateDlg::~CServerUpdateDlg() {
  // A download still running (the window closed while the list file came)
  // is cut short rather than waited out.
  cancel_.Cancel(Network());
  JoinDownloadThread();
  ReleaseDatabase();
}

void CServerUpdateDlg::OnInitDialog() {
  // With nothrow, a failed allocation leaves a null pointer instead of throwing, and the check
  // below reports it.
  downloadBuffer_.reset(new (std::nothrow) char[kDownloadBufferSize]);
  unpackBuffer_.reset(new (std::nothrow) char[kUnpackBufferSize]);
  if (!downloadBuffer_ || !unpackBuffer_) {
    // There is no row to write into yet: the text goes to the status line.
    fatalText_ = kOutOfMemory;
    statusLine_ = kOutOfMemory;
    stage_ = Stage::kFailed;
    view_->Changed();
    return;
  }
  // job_ is shared with the download thread: the thread writes into buffer, and capacity bounds
  // how much it may write.
  job_.buffer = downloadBuffer_.get();
  job_.capacity = kDownloadBufferSize;
  job_.timeouts = options_.timeouts;
  job_.cancel = &cancel_;
  progress_ = 0;
  // Cleared before the list file is read, so no component from an earlier state is marked for
  // update.
  for (UpdateComponent& c : components_) c.needsUpdate = false;
  RunChecks();
}

// --- rows ---

int CServerUpdateDlg::AddRow(std::string_view step, std::string_view name,
                             std::string_view description, std::string_view status,
                             Colour colour, int value) {
  // Rows are only ever appended, so the returned index stays valid for the dialog's lifetime.
  ReportRow row;
  row.columns[0] = std::string(step);
  row.columns[1] = std::string(name);
  row.columns[2] = std::string(description);
  row.columns[3] = std::string(status);
  row.colour = colour;
  row.value = value;
  rows_.push_back(std::move(row));
  view_->Changed();
  return static_cast<int>(rows_.size()) - 1;
}

void CServerUpdateDlg::SetRowStatus(std::string_view text, bool success) {
  // currentRow_ can be -1 before any row exists, or equal to the row count once StartNextDownload
  // has passed the last row.
  if (currentRow_ < 0 || currentRow_ >= static_cast<int>(rows_.size())) return;
  rows_[currentRow_].columns[3] = std::string(text);
  // Success turns the row green; a failure keeps its current colour and changes only the text.
  if (success) rows_[currentRow_].colour = Colour::kGreen;
  view_->Changed();
}

void CServerUpdateDlg::SetRowText(int row, std::string_view text, Colour colour) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_[row].columns[3] = std::string(text);
  rows_[row].colour = colour;
  view_->Changed();
}

// --- checks ---

void CServerUpdateDlg::RunChecks() {
  // Steps 1 and 2 run synchronously here; step 3 only starts a download, and ends later in
  // OnDownloadDone and ParseList.
  currentRow_ = AddRow("1", kStep1Name, "", kStep1Running, Colour::kDefault);
  if (!ReadSettings()) {
    view_->ShowMessage(kSettingsFailed, kSettingsFailedTitle, MessageIcon::kInformation);
    stage_ = Stage::kQuit;
    return;
  }
  rows_[currentRow_].columns[2] = user_;
  SetRowStatus(kStep1Done, true);

  currentRow_ = AddRow("2", kStep2Name, "", kStep2Running, Colour::kDefault);
  if (!CheckDatabase()) {
    // CheckDatabase sets kQuit itself when the database is too old; that stage is kept, and any
    // other failure becomes kFailed.
    if (stage_ != Stage::kQuit) stage_ = Stage::kFailed;
    view_->Changed();
    return;
  }
  rows_[currentRow_].columns[2] = Format(kStep2Version, versionText_, siteId_);
  SetRowStatus(kStep2Done, true);

  currentRow_ = AddRow("3", kStep3Name, "", kStep3Running, Colour::kDefault);
  StartServerQuery();
}

// Fills the fixed dsn_, password_ and user_ buffers; each size is passed so the reader bounds its
// writes.
bool CServerUpdateDlg::ReadSettings() {
  if (options_.registry == nullptr) return false;
  shared::RegSettingsReport report;
  const platform::RegResult opened = shared::ReadRegSettings(
      *options_.registry, {dsn_, sizeof dsn_}, {password_, sizeof password_},
      {user_, sizeof user_}, &report);
  if (!opened.ok()) {
    // The file and the reason, in the agent's words, after the box's text.
    const std::string text = std::string(kRegistryFailed) + "\r\ncannot use the " +
                             options_.registry->Location() + ": " +
                             platform::RegistryErrorText(opened);
    view_->ShowMessage(text, kDefaultCaption, MessageIcon::kInformation);
    return false;
  }
  // A value that cannot be read fails the step; a malformed or over-long one
  // keeps its default.
  for (const shared::RegItemReport* item : {&report.dsn, &report.user, &report.password}) {
    if (item->status == shared::RegItemStatus::kMissing ||
        item->status == shared::RegItemStatus::kUnreadable) {
      return false;
    }
  }
  return true;
}

// Allocates the ODBC environment and a connection handle, sets the login timeout, and connects. On
// a failed connect, the first diagnostic record is read before the handle is freed. The SQLSTATE
// and the message are shown in two boxes, and the state is also put on the row.
bool CServerUpdateDlg::ConnectDatabase() {
  switch (AllocateDbEnvironment(&env_)) {
    case DbEnvStep::kDone:
      break;
    case DbEnvStep::kAllocate:
      SetRowStatus(kEnvAllocFailed, false);
      return false;
    case DbEnvStep::kSetVersion:
      SetRowStatus(kEnvSetFailed, false);
      return false;
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc))) {
    SetRowStatus(kDbcAllocFailed, false);
    return false;
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds),
                    SQL_IS_UINTEGER);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, AsSqlText(dsn_), SQL_NTS, AsSqlText(user_), SQL_NTS,
                                AsSqlText(password_), SQL_NTS))) {
    // A SQLSTATE is five characters, so the buffer has room for the terminator.
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    const char* stateText = reinterpret_cast<const char*>(state);
    view_->ShowMessage(stateText, kDefaultCaption, MessageIcon::kNone);
    view_->ShowMessage(reinterpret_cast<const char*>(message), kDefaultCaption, MessageIcon::kNone);
    SetRowStatus(std::string(kConnectFailed) + stateText, false);
    return false;
  }
  // connection_ takes over the handle from here; ReleaseDatabase closes it.
  connection_.Adopt(dbc);
  return true;
}

// Checks in this order: connection, database version, installed component versions, the
// self-hosted web flag, site id, web root and web version. Only connection and database-side query
// failures return false. Once the web part is known, its failures only turn that part off and
// return true.
bool CServerUpdateDlg::CheckDatabase() {
  g_bHasLibxl = false;
  g_bHasQuenda = false;
  if (!ConnectDatabase()) return false;
  bool found = false;
  // A negative result means the statement handle could not be allocated, which shows
  // kStmtAllocFailed. The lambda returns false so that callers can write return failed(...).
  auto failed = [this](int result, const char* text) {
    SetRowStatus(result < 0 ? kStmtAllocFailed : text, false);
    return false;
  };

  int result = QueryFirstText(connection_,
                              "SELECT TOP 1 cversion FROM qorvu.dbo.sys_version ORDER BY cversion DESC",
                              versionText_, &found);
  if (result != 1) return failed(result, kQueryVerFailed);
  // With no version row the version is 0, which is below the minimum and makes the dialog quit.
  dbVersion_ = found ? ScaledVersion(versionText_, 100) : 0;
  if (dbVersion_ < kMinimumDbVersion) {
    view_->ShowMessage(kTooOld, kTooOldTitle, MessageIcon::kInformation);
    stage_ = Stage::kQuit;
    return false;
  }

  {
    DbStatement statement;
    if (!statement.Allocate(connection_)) return failed(-1, nullptr);
    std::uint32_t index = 0;
    std::uint32_t version = 0;
    if (!statement.Execute("SELECT ii,nn FROM qorvu.dbo.sys_server_update ORDER BY nn DESC") ||
        !statement.BindUInt32(1, index) || !statement.BindUInt32(2, version)) {
      return failed(0, kQueryNnFailed);
    }
    // Rows whose index falls outside components_ are ignored. Versions are clamped into int range,
    // so for example 0xFFFFFFFF is stored as 0x7FFFFFFF.
    while (statement.Fetch()) {
      if (index < kComponentCount) {
        components_[index].installedVersion = static_cast<int>(std::min<std::uint32_t>(version, 0x7FFFFFFF));
      }
    }
  }

  char value[128] = {};
  result = QueryFirstText(connection_, "SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='29'",
                          value, &found);
  if (result != 1) return failed(result, kQuerySelfFailed);
  // Only a value starting with '1' turns the web part on; a missing row leaves it off, and the
  // method returns true.
  selfHostedWeb_ = found && value[0] == '1';
  if (!selfHostedWeb_) return true;

  result = QueryFirstText(connection_, "SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='45'",
                          siteId_, &found);
  if (result != 1) return failed(result, kQueryWcidFailed);
  // With no row, the site id is empty and the web root query below runs with an empty quoted id.
  if (!found) siteId_[0] = '\0';

  char sql[512];
  char root[256] = {};
  // The site id is quoted by SqlQuote before it goes into the text. A FormatStatement failure
  // yields 0, which is handled the same way as a failed query.
  result = FormatStatement(sql, "CheckDatabase", "SELECT wcroot FROM pandel.dbo.web_main WHERE wcid='%s'",
                           SqlQuote(siteId_).c_str())
               ? QueryFirstText(connection_, sql, root, &found)
               : 0;
  // A failed web root query is noted on the row, but the check still succeeds with the web part
  // turned off.
  if (result != 1) {
    selfHostedWeb_ = false;
    SetRowStatus(kQueryWcrootFailed, false);
    return true;
  }
  if (!found) {
    selfHostedWeb_ = false;
    webFolder_.clear();
  } else {
    std::string_view folder = root;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    webFolder_ = InFolder(folder, "cgi-bin");
    g_bHasLibxl = Env()->Exists(InFolder(webFolder_, "libxl.dll"));
    g_bHasQuenda = std::strcmp(siteId_, "dedaz") != 0 && Env()->Exists(InFolder(webFolder_, "Quenda.dll"));
  }

  // 70 is kept when the web version query fails or returns no row; ListUpdates lists web scripts
  // from the next value above it.
  webVersion_ = 70;
  char webVersion[8] = {};
  if (QueryFirstText(connection_, "SELECT TOP 1 cversion FROM pandel.dbo.sys_version ORDER BY cversion DESC",
                     webVersion, &found) == 1 &&
      found) {
    // Scaled by 10, which matches the w / 10.0 display in ListUpdates.
    webVersion_ = ScaledVersion(webVersion, 10);
  }
  return true;
}

// env_ is reset to null, so the destructor's call after OnClose has no environment left to free.
void CServerUpdateDlg::ReleaseDatabase() {
  connection_.Close();
  if (env_ != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
  }
}

// --- downloads ---

void CServerUpdateDlg::StartServerQuery() {
  // The list file always comes from the primary server; the network choice only affects the item
  // downloads that follow confirmation.
  stage_ = Stage::kWaitingList;
  job_.server = options_.primaryServer;
  job_.target = "server.txt";
  job_.path = std::string(kUpdatePath) + "server.txt";
  job_.length = 0;
  job_.received = 0;
  job_.phase = kPhaseListFile;
  StartDownloadThread();
}

// The previous thread is joined before job_ is reused. A done value of -1 marks the job as
// pending, and the thread reports back through queue_.
void CServerUpdateDlg::StartDownloadThread() {
  JoinDownloadThread();
  job_.done = -1;
  downloadThread_ = std::thread(DownloadThread, Network(), &job_, &queue_);
}

// Used when the options leave this pointer null.
platform::Network* CServerUpdateDlg::Network() const {
  return options_.network != nullptr ? options_.network : platform::Network::Default();
}

platform::Env* CServerUpdateDlg::Env() const {
  return options_.env != nullptr ? options_.env : platform::Env::Default();
}

platform::ProgramFiles* CServerUpdateDlg::ProgramFiles() const {
  return options_.programFiles != nullptr ? options_.programFiles : platform::ProgramFiles::Default();
}

void CServerUpdateDlg::JoinDownloadThread() {
  if (downloadThread_.joinable()) downloadThread_.join();
}

// Maps the current row's value to a download. Values above 9999 are components (10003 is component
// 3), values of 300 and up are database scripts (412 gives sql/update412.sql.zip), and smaller
// values are web scripts (75 gives sql/v75.sql.zip). For scripts the target is the path itself,
// which the progress line shows.
void CServerUpdateDlg::StartNextDownload() {
  if (currentRow_ >= static_cast<int>(rows_.size())) {
    FinishRun();
    return;
  }
  // currentRow_ is at least headerRow_ + 1 here, so it never reads the header row.
  const int value = rows_[currentRow_].value;
  if (value > 9999) {
    const int index = value - 10000;
    const UpdateComponent& c = components_[index];
    job_.phase = c.kind;
    const bool libxl = std::strcmp(c.fileName, "Pandel.dll") == 0 && g_bHasLibxl;
    job_.path = Format(libxl ? "%s%sx.zip" : "%s%s.zip", kUpdatePath, c.fileName);
    job_.target = InFolder(c.folder, localNames_[index]);
  } else if (value >= 300) {
    job_.phase = kPhaseDbScript;
    job_.path = Format("%ssql/update%d.sql.zip", kUpdatePath, value);
    job_.target = job_.path;
  } else {
    job_.phase = kPhaseWebScript;
    job_.path = Format("%ssql/v%d.sql.zip", kUpdatePath, value);
    job_.target = job_.path;
  }
  // itemServer_ is chosen at confirmation from the network choice, and the same server is used for
  // every item in the run.
  job_.server = itemServer_;
  job_.received = 0;
  job_.length = 0;
  shownPercent_ = 0;
  StartDownloadThread();
}

void CServerUpdateDlg::HandleMessage(const WindowMessage& message) {
  if (message.id == WM_DOWNLOAD_DONE) {
    OnDownloadDone(message.wParam);
  } else if (message.id == WM_DOWNLOAD_PROGRESS) {
    OnDownloadProgress(message.wParam);
  }
}

// Services are restarted only once the run has stopped them (kRunning). In earlier stages the
// button keeps its text, and OnStartButton quits on a failed stage only when the button is
// enabled.
void CServerUpdateDlg::FailRun() {
  if (stage_ == Stage::kRunning) {
    RestartStoppedServices();
    // The run has ended: the button closes the window, as after a run that
    // went through.
    buttonText_ = kButtonClose;
    buttonEnabled_ = true;
  }
  g_bUpdating = false;
  stage_ = Stage::kFailed;
  view_->Changed();
}

void CServerUpdateDlg::Quit(Stage from) {
  // Records the stage the dialog quit from.
  quitFrom_ = from;
  stage_ = Stage::kQuit;
}

// A component without a service name belongs to the web server unit.
std::string CServerUpdateDlg::RestartUnit(const UpdateComponent& c) const {
  return ServiceUnit(c.serviceName[0] != '\0' ? std::string_view(c.serviceName) : kWebServerService);
}

void CServerUpdateDlg::RestartStoppedServices() {
  // Walks the component rows after the header while any remembered unit is left. Each one whose
  // program file exists is started. The failing row gets the outcome appended, later rows that
  // were never updated are marked purple or red, and earlier rows change only when the start
  // succeeded.
  for (int row = headerRow_ + 1; row < static_cast<int>(rows_.size()) && !stoppedUnits_.empty(); ++row) {
    if (rows_[row].value <= 9999) continue;
    const int index = rows_[row].value - 10000;
    const std::string unit = RestartUnit(components_[index]);
    if (stoppedUnits_.count(unit) == 0) continue;
    // The program file is whole either way: the replacement puts the new
    // one in place at once or leaves the old one. Only a file that is not
    // there at all keeps its service stopped.
    if (!Env()->Exists(InFolder(components_[index].folder, localNames_[index]))) continue;
    const int started = StartServiceAndWait(*options_.services, unit, options_.waits);
    // Running already: its stop never took effect, nothing to say.
    if (started == 0) {
      stoppedUnits_.erase(unit);
      continue;
    }
    const bool ok = started == kStateRunning;
    if (ok) stoppedUnits_.erase(unit);
    if (row == currentRow_) {
      // The failure stays first in the row.
      rows_[row].columns[3] += std::string(" ") + (ok ? kRestartedAfterFailure : kRestartFailedAfterFailure);
    } else if (row > currentRow_) {
      SetRowText(row, ok ? kRestartedNotUpdated : kRestartFailedNotUpdated,
                 ok ? Colour::kPurple : Colour::kRed);
    } else if (ok) {
      SetRowText(row, kStarted, Colour::kGreen);
    }
  }
  SaveStoppedServices();
}

// An empty set removes the file. Otherwise the file gets one unit per line, the same format the
// constructor reads back.
void CServerUpdateDlg::SaveStoppedServices() {
  const std::string path = options_.programFolder + kStoppedServicesFile;
  if (stoppedUnits_.empty()) {
    if (Env()->Exists(path)) Env()->DeleteFile(path);
    return;
  }
  std::string text;
  for (const std::string& unit : stoppedUnits_) text += unit + "\n";
  Env()->ReplaceFile(path, text);
}

// The thread is joined first, so nothing still writes job_ while it is read. The checks run in
// order: stop flag, transport failure or short body, list file, scripts, then components. Success
// moves currentRow_ to the next row.
void CServerUpdateDlg::OnDownloadDone(int code) {
  JoinDownloadThread();
  if (stopFlag_) {
    g_bUpdating = false;
    return;
  }
  // A body shorter than announced fails even with an OK code; for example, 900 of 1000 bytes is
  // reported as incomplete.
  if (code != kDownloadOk || job_.received != job_.length) {
    std::string text = code != kDownloadOk ? Format(kCommunicationFailed, code) : kDownloadIncomplete;
    if (!job_.error.empty()) {
      // Why the exchange failed (a refused certificate), after the code.
      text += " " + job_.error;
      if (currentRow_ >= 0 && currentRow_ < static_cast<int>(rows_.size())) rows_[currentRow_].detail = job_.error;
    }
    SetRowText(currentRow_, text, Colour::kRed);
    view_->Beep(Beeps::kTwoTone);
    FailRun();
    return;
  }
  if (job_.phase == kPhaseListFile) {
    ParseList();
    return;
  }
  bool ok;
  if (job_.phase == kPhaseDbScript || job_.phase == kPhaseWebScript) {
    ok = RunSqlScript();
  } else {
    // An empty body counts as a failure for a component file.
    ok = job_.received > 0 && ApplyComponent(rows_[currentRow_].value - 10000);
  }
  if (!ok) {
    stopFlag_ = true;
    FailRun();
    return;
  }
  ++currentRow_;
  StartNextDownload();
}

// Rounds the percentage to the nearest whole number and redraws only when it grows. For example,
// 333 of 1000 bytes gives (33300 + 500) / 1000 = 33. Sizes are shown in whole thousands of bytes.
// The long long arithmetic keeps received * 100 from overflowing an int.
void CServerUpdateDlg::OnDownloadProgress(int received) {
  // A length below 1 means the size is not known yet, and returning here avoids dividing by zero.
  if (stopFlag_ || job_.length < 1) return;
  const long long percent =
      (static_cast<long long>(received) * 100 + job_.length / 2) / job_.length;
  if (percent <= shownPercent_) return;
  shownPercent_ = static_cast<int>(percent);
  progress_ = shownPercent_;
  statusLine_ = Format(kProgressLine, job_.target.c_str(), job_.length / 1000, received / 1000,
                       shownPercent_);
  if (currentRow_ >= 0 && currentRow_ < static_cast<int>(rows_.size())) {
    rows_[currentRow_].columns[3] = Format(kProgressRow, received / 1000, shownPercent_);
    rows_[currentRow_].colour = Colour::kRed;
  }
  view_->ProgressChanged();
}

void CServerUpdateDlg::FinishRun() {
  // Left in the file: only services whose start failed.
  SaveStoppedServices();
  buttonText_ = kButtonClose;
  buttonEnabled_ = true;
  statusLine_ = kFinished;
  g_bUpdating = false;
  stage_ = Stage::kFinished;
  view_->Changed();
  view_->Beep(Beeps::kThreeTone);
}

// --- the list ---

void CServerUpdateDlg::ParseList() {
  // The list parser sets the components' new versions and flags and returns the latest versions
  // plus the indexes of the web module and the data interface.
  const ListFileResult list = ParseListFile(std::string_view(job_.buffer, job_.received),
                                            components_, webFolder_);
  latestDbVersion_ = list.latestDbVersion;
  latestWebVersion_ = list.latestWebVersion;
  webModuleIndex_ = list.webModuleIndex;
  dataInterfaceIndex_ = list.dataInterfaceIndex;
  if (!list.hasBegin) {
    // Nothing is listed and nothing is said.
    FailRun();
    return;
  }
  bool needsUpdate = list.needsUpdate;
  SetRowStatus(kStep3Done, true);
  if (dbVersion_ < latestDbVersion_) {
    rows_[currentRow_].columns[2] =
        Format(kVersionBehind, dbVersion_ / 100.0, latestDbVersion_ / 100.0);
    needsUpdate = true;
  } else {
    rows_[currentRow_].columns[2] = Format(kVersionLatest, dbVersion_ / 100.0);
  }
  if (needsUpdate) {
    // Counts the script rows that ListUpdates would add. For example, database 410 to 412 gives 2
    // and web 70 to 72 gives 2, 4 in all; negative gaps count as 0.
    const long long scripts = std::max(0LL, static_cast<long long>(latestDbVersion_) - dbVersion_) +
                              (selfHostedWeb_ ? std::max(0LL, static_cast<long long>(latestWebVersion_) - webVersion_) : 0);
    if (scripts > kMaxScriptRows) {
      // A list file that asks for more than any release needs is broken
      // (a version of 9999999.99): nothing is listed.
      SetRowText(currentRow_, Format(kTooManyScripts, static_cast<int>(std::min<long long>(scripts, 0x7FFFFFFF)), kMaxScriptRows),
                 Colour::kRed);
      view_->Beep(Beeps::kTwoTone);
      FailRun();
      return;
    }
  }
  if (needsUpdate && ListUpdates() > 0) {
    stage_ = Stage::kReady;
    view_->Changed();
    return;
  }
  AddNothingRow();
}

// Adds a header row, then rows in a fixed order: database scripts, web scripts, then components.
// Row numbers start at 4, after the three check steps. The time estimate adds 20 seconds per
// database script, 15 per web script, and each component's own figure. It returns the row count,
// and 0 means nothing was listed.
int CServerUpdateDlg::ListUpdates() {
  headerRow_ = AddRow(kHeaderStep, kHeaderName, kHeaderDescription, kHeaderStatus, Colour::kGrey);
  int count = 0;
  int seconds = 0;
  auto number = [&] { return std::to_string(4 + count); };
  for (int v = dbVersion_ + 1; v <= latestDbVersion_; ++v) {
    AddRow(number(), kDbRowName, Format(kDbRowDescription, v / 100.0), "", Colour::kSteelBlue, v);
    ++count;
    seconds += 20;
  }
  if (selfHostedWeb_) {
    for (int w = webVersion_ + 1; w <= latestWebVersion_; ++w) {
      AddRow(number(), kWebRowName, Format(kWebRowDescription, w / 10.0), "", Colour::kSteelBlue, w);
      ++count;
      seconds += 15;
    }
  }
  for (int i = 0; i < kComponentCount; ++i) {
    UpdateComponent& c = components_[i];
    // Components of kind 0 are never listed.
    if (!c.needsUpdate || c.kind == 0) continue;
    if (c.kind == kKindWebModule && !selfHostedWeb_) continue;
    if (c.kind == kKindDataInterface &&
        !(g_bHasQuenda && webModuleIndex_ >= 0 && components_[webModuleIndex_].needsUpdate)) {
      continue;
    }
    int state = QueryServiceState(*options_.services, ServiceUnit(c.serviceName));
    // States at or above kServiceNoManager mean the query failed, and the component is left out.
    if (state >= kServiceNoManager) continue;
    // Stopped by an earlier run that ended early: running, as far as this
    // run is concerned, so that it is started again after its update.
    const bool stoppedEarlier = state == kStateStopped && c.serviceName[0] != '\0' &&
                                stoppedUnits_.count(ServiceUnit(c.serviceName)) > 0;
    if (stoppedEarlier) state = kStateRunning;
    // The data interface takes the web module's state; the condition above guarantees
    // webModuleIndex_ is at least 0 here.
    c.serviceState = c.kind == kKindDataInterface ? components_[webModuleIndex_].serviceState : state;
    if (c.kind != kKindWebModule && c.kind != kKindDataInterface) {
      char path[kServiceFolderCapacity + 1] = {};
      // A nonzero result means no program path was found, and the component is left out.
      if (GetServiceFolder(*options_.services, ServiceUnit(c.serviceName), path, kServiceFolderCapacity) != 0) {
        continue;
      }
      // The unit's own program is the file to replace: its folder is the
      // target folder and its name the local file name.
      std::string_view program = path;
      const std::size_t slash = program.rfind(platform::kPathSeparator);
      // A path without a separator gives an empty folder, and the whole path becomes the file
      // name.
      CopyField(program.substr(0, slash == std::string_view::npos ? 0 : slash), c.folder);
      CopyField(program.substr(slash == std::string_view::npos ? 0 : slash + 1), localNames_[i]);
    } else {
      CopyField(c.fileName, localNames_[i]);
    }
    // What a replacement killed before its rename left beside the file.
    ProgramFiles()->RemoveLeftovers(InFolder(c.folder, localNames_[i]));
    const bool running = c.serviceState == kStateRunning;
    AddRow(number(), c.displayName, c.description,
           stoppedEarlier ? kStoppedEarlier : running ? kServiceRunning : kServiceStopped,
           running ? Colour::kBlue : Colour::kPurple, 10000 + i);
    ++count;
    seconds += c.seconds;
  }
  if (count == 0) return 0;
  // For example, 3 rows and 95 seconds show as 1 minute 35 seconds, while exactly 60 seconds still
  // uses the seconds form.
  statusLine_ = seconds <= 60 ? Format(kTotalSeconds, count, seconds)
                              : Format(kTotalMinutes, count, seconds / 60, seconds % 60);
  rows_[headerRow_].columns[3].clear();
  buttonEnabled_ = true;
  view_->Changed();
  return count;
}

void CServerUpdateDlg::AddNothingRow() {
  AddRow(kNothingStep, kNothingName, kNothingDescription, "", Colour::kRed);
  buttonText_ = kButtonClose;
  buttonEnabled_ = true;
  stage_ = Stage::kFinished;
  view_->Changed();
  view_->Beep(Beeps::kThreeTone);
}

std::string CServerUpdateDlg::ServiceUnit(std::string_view serviceName) const {
  // Maps the web server placeholder name to the unit configured in the options.
  if (serviceName == kWebServerService) return options_.webServerUnit;
  return std::string(serviceName);
}

// --- confirmation and the run ---

void CServerUpdateDlg::OnStartButton() {
  // After a finished run or an enabled failure, the same button closes the dialog.
  if (stage_ == Stage::kFinished || (stage_ == Stage::kFailed && buttonEnabled_)) {
    Quit(stage_);
    return;
  }
  if (stage_ != Stage::kReady || !buttonEnabled_) return;
  std::string question;
  if (dbVersion_ < latestDbVersion_) {
    question = Format(kConfirmDatabase, dbVersion_ / 100.0, latestDbVersion_ / 100.0);
  } else {
    const bool web = webModuleIndex_ >= 0 && components_[webModuleIndex_].needsUpdate;
    question = Format(kConfirmNoDatabase, web ? kConfirmWebStop : "");
  }
  // The refusal comes before the question, so nothing is asked or saved.
  if (networkChoice_ == 1 && options_.refuseAlternate) {
    view_->ShowMessage(kAlternateRefused, kAlternateRefusedTitle, MessageIcon::kStop);
    return;
  }
  if (!view_->AskYesNo(question, kConfirmTitle)) return;

  itemServer_ = networkChoice_ == 1 ? options_.alternateServer : options_.primaryServer;
  if (networkChoice_ != networkChoiceAtStart_) SaveNetworkChoice();

  buttonEnabled_ = false;
  buttonText_ = kButtonUpdating;
  view_->Changed();
  // Every running component's service is stopped in row order before the first download starts.
  for (int row = headerRow_ + 1; row < static_cast<int>(rows_.size()); ++row) {
    if (rows_[row].value <= 9999) continue;
    const UpdateComponent& c = components_[rows_[row].value - 10000];
    if (c.serviceState != kStateRunning) continue;
    const std::string unit = ServiceUnit(c.serviceName);
    SetRowText(row, kStopping, Colour::kRed);
    const bool stoppedEarlier = stoppedUnits_.count(unit) > 0;
    // Remembered before the stop: a run killed from here on still leaves
    // the name for the next one.
    if (c.serviceName[0] != '\0' && !stoppedEarlier) {
      stoppedUnits_.insert(unit);
      SaveStoppedServices();
    }
    const int stopped = StopServiceAndWait(*options_.services, unit, options_.waits);
    // A service that an earlier run stopped is stopped already: as good.
    if (stopped == kStateStopped || (stopped == 0 && stoppedEarlier)) {
      SetRowText(row, kStopOk, Colour::kPurple);
    } else {
      SetRowText(row, kStopFailed, Colour::kRed);
      // Stopped meanwhile (0) its program may be replaced; otherwise it may
      // still run it.
      if (stopped != 0) stopFailedUnits_.insert(unit);
      ++warnings_;
    }
  }
  // Writes the set once more so the file matches it before the run begins.
  SaveStoppedServices();
  g_bUpdating = true;
  stage_ = Stage::kRunning;
  // The first item after the header; StartNextDownload advances from here, one row per successful
  // download.
  currentRow_ = headerRow_ + 1;
  StartNextDownload();
}

void CServerUpdateDlg::SaveNetworkChoice() {
  const std::uint32_t value = static_cast<std::uint32_t>(networkChoice_);
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  // A new file renamed into place: never written through a link standing
  // there, never half written.
  Env()->ReplaceFile(options_.programFolder + kNetworkFile, std::string_view(bytes, sizeof bytes));
}

// On failure it marks the row and sets stopFlag_, so the messages that follow are ignored.
bool CServerUpdateDlg::UnpackDownload(std::size_t capacity, std::size_t* length) {
  if (Unpack(std::string_view(job_.buffer, static_cast<std::size_t>(job_.received)),
             unpackBuffer_.get(), capacity, length)) {
    return true;
  }
  SetRowText(currentRow_, kUnpackFailed, Colour::kRed);
  stopFlag_ = true;
  return false;
}

bool CServerUpdateDlg::RunSqlScript() {
  std::size_t length = 0;
  // One byte stays free for the text's terminating zero.
  if (!UnpackDownload(kUnpackBufferSize - 1, &length)) return false;
  // The text is zero-terminated at its length; the capacity passed above leaves room for this
  // byte.
  unpackBuffer_[length] = '\0';
  const ScriptRun run = RunScriptBatches(connection_, std::string_view(unpackBuffer_.get(), length));
  if (run.handleFailed) {
    SetRowText(currentRow_, kStmtAllocFailed, Colour::kRed);
    return false;
  }
  if (run.errors > 0) ++warnings_;
  std::string detail;
  // Each failed batch becomes one line of the row's detail, which DetailsText later indents.
  for (const ScriptRun::Failure& failure : run.failures) {
    if (!detail.empty()) detail += '\n';
    detail += "batch " + std::to_string(failure.batch) + " failed: " + failure.diagnostic;
  }
  rows_[currentRow_].detail = detail;
  SetRowText(currentRow_, Format(kScriptDone, run.batches, run.errors), Colour::kGreen);
  return true;
}

// Unpacks the file and writes it, falling back to a second path for the web module. It restarts
// the service unless the web module is followed by the data interface. Finally it records the new
// version through a stored procedure.
bool CServerUpdateDlg::ApplyComponent(int index) {
  std::size_t length = 0;
  if (!UnpackDownload(kUnpackBufferSize, &length)) return false;
  const UpdateComponent& c = components_[index];
  const std::string_view data(unpackBuffer_.get(), length);
  const std::string target = InFolder(c.folder, localNames_[index]);
  // The web module is recognised by its file name after a separator anywhere in the target path.
  const bool webModule = target.find(InFolder("", "Pandel.dll")) != std::string::npos;
  // The web server is restarted once, after the data interface, when both
  // are in this run. (Only a data interface that has a row of its own
  // follows; one that was not listed would leave the web server stopped.)
  bool dataInterfaceFollows = false;
  if (webModule) {
    webModuleRow_ = currentRow_;
    // Looks through every later row for the data interface's row value.
    for (int row = currentRow_ + 1; row < static_cast<int>(rows_.size()); ++row) {
      dataInterfaceFollows |= rows_[row].value == 10000 + dataInterfaceIndex_;
    }
  }
  std::string error;
  const std::string unit = RestartUnit(c);
  bool written = false;
  if (c.serviceState == kStateRunning && stopFailedUnits_.count(unit) > 0) {
    // The program is still in use: not replaced under the running service
    // (as opening it for writing fails on Windows), nor recorded.
    error = "the service " + unit + " did not stop";
  } else {
    written = ProgramFiles()->Replace(target, data, &error) ||
              (webModule && ProgramFiles()->Replace(options_.webModuleFallback, data, &error));
  }
  if (!written) {
    rows_[currentRow_].detail = error;
    SetRowText(currentRow_, std::string(kWriteFailed) + " " + error, Colour::kRed);
    stopFlag_ = true;
    return false;
  }
  SetRowText(currentRow_, kFileWritten, Colour::kOlive);

  if (!(webModule && dataInterfaceFollows)) {
    std::string_view service = c.serviceName;
    // The data interface has no service name of its own, so its outcome is also shown on the web
    // module's row.
    const bool alsoWebRow = service.empty() && webModuleRow_ >= 0;
    if (service.empty()) service = kWebServerService;
    auto report = [&](const char* text, Colour colour) {
      SetRowText(currentRow_, text, colour);
      if (alsoWebRow) SetRowText(webModuleRow_, text, colour);
    };
    if (c.serviceState != kStateRunning) {
      report(kKeptStopped, Colour::kGreen);
    } else if (StartServiceAndWait(*options_.services, ServiceUnit(service), options_.waits) ==
               kStateRunning) {
      // Once started, the unit is taken off the list and the file is rewritten straight away.
      stoppedUnits_.erase(ServiceUnit(service));
      SaveStoppedServices();
      report(kStarted, Colour::kGreen);
    } else {
      report(kStartFailed, Colour::kRed);
      ++warnings_;
    }
  }

  // The texts come from the update server: quoted, so that an apostrophe
  // neither breaks the call nor ends the text early.
  char sql[1200];
  if (FormatStatement(sql, "ApplyComponent", "{CALL qorvu.dbo.cp_sys_server_update_set(%d,%d,'%s','%s')}",
                      index, c.newVersion, SqlQuote(c.displayName).c_str(),
                      SqlQuote(c.description).c_str())) {
    RunChange(connection_, sql);
  }
  return true;
}

bool CServerUpdateDlg::OnClose() {
  // Closing is refused while a run is in progress; otherwise the database is released before
  // quitting.
  if (g_bUpdating) {
    view_->ShowMessage(kCloseRefused, kCloseRefusedTitle, MessageIcon::kStop);
    return false;
  }
  ReleaseDatabase();
  Quit(stage_);
  return true;
}

}  // namespace updater
