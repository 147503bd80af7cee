/*
 * Runs the agent under the system service manager or in a console, and installs, removes, starts
 * and stops its service from the command line. ProcessCommandLine reads the switches and takes one
 * road: an action switch talks to the injected ServiceManager, a debug switch calls Run directly
 * under signal handlers, and otherwise RunAsService hands static entry points to the dispatcher.
 * Those static entry points (ServiceMain, ControlHandler, ConsoleHandler, FacelessHandler) reach
 * the object only through g_host. The status is shared under m_statusMutex, the last error under
 * m_errorMutex and the one-time stop claim under m_stopMutex. Each failing manager call is kept
 * with SetLastError, then turned into text by GetLastErrorText for the console or event log.
 */
#include "agent/host/service_host.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/registry.h"

using platform::ServiceControl;
using platform::ServiceErrc;
using platform::ServiceResult;
using platform::ServiceState;

namespace {

// The host that the static entry points reach.
std::atomic<CServiceHost*> g_host{nullptr};

// LogEvent picks one of these three ids by the event type whenever its caller passes no eventId
// (-1).
constexpr std::uint32_t kEventIdError = 0xC0000002u;
constexpr std::uint32_t kEventIdWarning = 0x80000001u;
constexpr std::uint32_t kEventIdInformation = 0x40000000u;
// ReportStatus reports this as the win32 exit code whenever the service's own exit code is
// non-zero, and 0 otherwise.
constexpr std::uint32_t kErrorServiceSpecific = 1066;
constexpr const char* kDescription = "CS Tessaly - Qorvu courier notification agent";
constexpr const char* kPasswordNote =
    "Note: -p is ignored on Linux: systemd starts the service as the -l user, "
    "without a password.\n";

}  // namespace

// The three system objects are built on the first call and live until the process ends, so every
// call hands out the same pointers.
ServiceHostDeps DefaultServiceHostDeps() {
  static const std::unique_ptr<platform::ServiceManager> manager =
      platform::NewSystemServiceManager();
  static const std::unique_ptr<platform::EventLog> eventLog = platform::NewSystemEventLog();
  static const std::unique_ptr<platform::Console> console = platform::NewSystemConsole();
  ServiceHostDeps deps;
  deps.manager = manager.get();
  deps.eventLog = eventLog.get();
  deps.console = console.get();
  deps.env = platform::Env::Default();
  return deps;
}

// A null service name becomes empty, and a null or empty display name falls back to the service
// name. The new host replaces any host already in g_host.
CServiceHost::CServiceHost(const char* serviceName, const char* displayName,
                           const ServiceHostDeps& deps)
    : m_pManager(deps.manager),
      m_pEventLog(deps.eventLog),
      m_pConsole(deps.console),
      m_pEnv(deps.env != nullptr ? deps.env : platform::Env::Default()),
      m_strServiceName(serviceName != nullptr ? serviceName : ""),
      m_strDisplayName(displayName != nullptr && *displayName != '\0' ? displayName
                                                                     : m_strServiceName) {
  m_status.state = ServiceState::kStopped;
  g_host.store(this);
}

// The exchange clears g_host only while it still holds this object, so destroying an older host
// leaves a newer one reachable.
CServiceHost::~CServiceHost() {
  CServiceHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
}

CServiceHost* CServiceHost::Instance() { return g_host.load(); }

namespace {

// The text of a printf format, or empty when it cannot be formatted.
std::string Formatted(const char* format, va_list args) {
  // The first vsnprintf consumes args, so the second pass needs its own copy. A 600-character text
  // returns 600 (at least 512), so the string grows to 601, is formatted again and is cut back to
  // 600. A format error (negative length) gives an empty text.
  va_list again;
  va_copy(again, args);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

void CServiceHost::Emit(bool toError, const char* format, va_list args) {
  const std::string text = Formatted(format, args);
  // The text is formatted even when there is no console, and then dropped.
  if (m_pConsole == nullptr) return;
  if (toError) {
    m_pConsole->WriteError(text);
  } else {
    m_pConsole->Write(text);
  }
}

void CServiceHost::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(false, format, args);
  va_end(args);
}

void CServiceHost::PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(true, format, args);
  va_end(args);
}

void CServiceHost::SetLastError(const ServiceResult& result) {
  std::lock_guard<std::mutex> lock(m_errorMutex);
  m_lastError = result;
}

// Leaves buffer empty when the last result is OK. The text is copied only when the buffer has at
// least 14 bytes more than the text's length; otherwise it stays empty. Returns buffer in every
// case.
const char* CServiceHost::GetLastErrorText(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[0] = '\0';
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    if (m_lastError.ok()) return buffer;
    text = platform::ServiceErrorText(m_lastError);
  }
  if (size < text.size() + 14) return buffer;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

// Opens the console at most once; later calls do nothing.
void CServiceHost::OpenConsole() {
  if (m_bConsoleOpened) return;
  if (m_pConsole != nullptr) m_pConsole->Open();
  m_bConsoleOpened = 1;
}

ServiceState CServiceHost::CurrentState() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_status.state;
}

int CServiceHost::CheckPoint() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_nCheckPoint;
}

// Only "-" plus a lower-case letter counts. "-lsvc" and "-l svc" both set the account to "svc".
// "-ix" is skipped because a letter switch must stand alone. "-d" or "-f" ends the scan, so a "-i"
// after it is never seen.
CommandLineSwitches ReadSwitches(int argc, char** argv) {
  CommandLineSwitches switches;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] < 'a' || arg[1] > 'z') continue;
    char letter = arg[1];
    if (letter == 'l' || letter == 'p') {
      // The value follows the letter directly or is the next argument; a
      // switch with nothing after it leaves the value empty.
      std::string value;
      if (arg[2] != '\0') {
        value = arg + 2;
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      }
      (letter == 'l' ? switches.account : switches.password) = value;
      continue;
    }
    if (arg[2] != '\0') continue;  // not a switch
    switch (letter) {
      case 'i':
      case 'u':
      case 's':
      case 'e':
        switches.action = letter;  // a later action replaces an earlier one
        break;
      case 'd':
      case 'f':
        switches.debug = letter;  // runs at once: what follows is not read
        return switches;
      default:
        break;
    }
  }
  return switches;
}

// A debug switch wins over any action, and an action wins over the plain run. With neither, m_bNT
// chooses between the dispatcher and a faceless debug run (faceless = 1).
int CServiceHost::ProcessCommandLine(int argc, char** argv) {
  const CommandLineSwitches switches = ReadSwitches(argc, argv);
  m_strAccount = switches.account;
  m_strPassword = switches.password;
  if (switches.debug != 0) {
    m_bDebug = 1;
    return RunDebug(argc, argv, switches.debug == 'f');
  }
  switch (switches.action) {
    case 'i': return Install();
    case 'u': return Uninstall();
    case 's': return StartInstalled();
    case 'e': return StopInstalled();
    default: break;
  }
  if (m_bNT) return RunAsService(argc, argv);
  m_bDebug = 1;
  return RunDebug(argc, argv, 1);
}

// While installing, the account comes from -l; otherwise the manager is asked, and a failed query
// gives an empty account. A leading ".\" is dropped, so ".\agent" becomes "agent".
std::string CServiceHost::ServiceAccount(int argc, char** argv) {
  const CommandLineSwitches switches = ReadSwitches(argc, argv);
  std::string account;
  if (switches.debug == 0 && switches.action == 'i') {
    account = switches.account;
  } else if (m_pManager == nullptr ||
             !m_pManager->QueryAccount(m_strServiceName, &account).ok()) {
    account.clear();
  }
  if (account.compare(0, 2, ".\\") == 0) account.erase(0, 2);
  return account;
}

int CServiceHost::RunAsService(int argc, char** argv) {
  platform::ServiceCallbacks callbacks;
  // The callbacks are captureless lambdas and cannot carry this, so the static members find the
  // host through Instance.
  callbacks.main = [](int c, char** v) { ServiceMain(c, v); };
  callbacks.control = [](ServiceControl control) { ControlHandler(control); };
  ServiceResult r = m_pManager->RunDispatcher(m_strServiceName, argc, argv, callbacks);
  // On failure the reason goes both to the event log and to the console, and 0 is returned.
  if (!r.ok()) {
    SetLastError(r);
    char text[kErrorTextSize];
    LogEvent(GetLastErrorText(text, sizeof text), kEventError);
    // The event log may not exist (no syslog daemon): whoever started the
    // program by hand reads the reason here.
    PrintError("%s: %s; start it with %s, or in the console with -d\n",
               m_strServiceName.c_str(), text,
               m_pManager->StartCommand(m_strServiceName).c_str());
    return 0;
  }
  return 1;
}

void CServiceHost::ServiceMain(int argc, char** argv) {
  CServiceHost* host = Instance();
  if (host == nullptr) return;
  // Run starts only when the start-pending report succeeds, and Stopped is reported in both cases
  // once this returns.
  if (host->ReportStatus(ServiceState::kStartPending, 3000)) host->Run(argc, argv);
  host->ReportStatus(ServiceState::kStopped, 3000);
}

void CServiceHost::ControlHandler(ServiceControl control) {
  CServiceHost* host = Instance();
  if (host == nullptr) return;
  // The pending state is stored before the handler runs, so a status report made during Stop,
  // Pause or Continue already shows it. Shutdown leaves the state as it was.
  auto setState = [host](ServiceState state) {
    std::lock_guard<std::mutex> lock(host->m_statusMutex);
    host->m_status.state = state;
  };
  switch (control) {
    case ServiceControl::kStop:
      setState(ServiceState::kStopPending);
      host->Stop();
      break;
    case ServiceControl::kPause:
      setState(ServiceState::kPausePending);
      host->Pause();
      break;
    case ServiceControl::kContinue:
      setState(ServiceState::kContinuePending);
      host->Continue();
      break;
    case ServiceControl::kInterrogate:
      host->ReportStatus(host->CurrentState(), 3000);
      break;
    case ServiceControl::kShutdown:
      host->Shutdown();
      break;
  }
}

// Only the first caller gets true, so repeated signals call Stop once per run; RunDebug clears the
// claim.
bool CServiceHost::ClaimStop() {
  std::lock_guard<std::mutex> lock(m_stopMutex);
  if (m_bStopCalled) return false;
  m_bStopCalled = true;
  return true;
}

void CServiceHost::ConsoleHandler(int signal) {
  CServiceHost* host = Instance();
  // Only SIGINT stops a console run; the message and Stop come after a successful claim.
  if (host == nullptr || signal != SIGINT || !host->ClaimStop()) return;
  host->Print("Stopping %s.\n", host->m_strDisplayName.c_str());
  host->Stop();
}

void CServiceHost::FacelessHandler(int signal) {
  CServiceHost* host = Instance();
  if (host == nullptr) return;
  if ((signal == SIGINT || signal == SIGTERM) && host->ClaimStop()) {
    host->Stop();
  }
}

int CServiceHost::ReportStatus(ServiceState state, unsigned waitHint, unsigned exitCode) {
  // A debug run has no service manager to report to and counts every report as done.
  if (m_bDebug) return 1;
  platform::ServiceStatus status;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // No controls are accepted while starting, so a stop cannot reach the host before Run begins.
    m_status.controlsAccepted = state == ServiceState::kStartPending ? 0 : m_dwControlsAccepted;
    m_status.state = state;
    m_status.win32ExitCode = exitCode != 0 ? kErrorServiceSpecific : 0;
    m_status.waitHint = waitHint;
    m_status.serviceExitCode = exitCode;
    // Pending states count the check point up, and Running or Stopped reset the reported value to
    // 0. For example, StartPending reports 1, a later StopPending 2, and Running 0, while
    // m_nCheckPoint keeps its count.
    if (state == ServiceState::kRunning || state == ServiceState::kStopped) {
      m_status.checkPoint = 0;
    } else {
      m_status.checkPoint = static_cast<std::uint32_t>(++m_nCheckPoint);
    }
    // The status is copied under the lock, so SetStatus is called without holding it.
    status = m_status;
  }
  ServiceResult r = m_pManager->SetStatus(status);
  if (!r.ok()) {
    SetLastError(r);
    LogEvent("SetServiceStatus() failed", kEventError);
    return 0;
  }
  return 1;
}

void CServiceHost::LogEvent(const char* message, int type, std::int64_t eventId) {
  {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    // Keeps the last error's code in m_dwErr before each event is written.
    m_dwErr = static_cast<unsigned>(m_lastError.code);
  }
  std::uint32_t id = static_cast<std::uint32_t>(eventId);
  if (eventId == -1) {
    id = type == kEventError ? kEventIdError
                             : type == kEventWarning ? kEventIdWarning : kEventIdInformation;
  }
  if (m_pEventLog == nullptr) return;
  m_pEventLog->Report(m_strServiceName, static_cast<platform::EventType>(type), id,
                      message != nullptr ? message : "");
}

int CServiceHost::AddEventSource(const char* path, unsigned types) {
  if (m_pEventLog == nullptr) return 0;
  return m_pEventLog->AddSource(m_strServiceName, path != nullptr ? path : "", types) ? 1 : 0;
}

int CServiceHost::RemoveEventSource() {
  if (m_pEventLog == nullptr) return 0;
  return m_pEventLog->RemoveSource(m_strServiceName) ? 1 : 0;
}

bool CServiceHost::OpenService() {
  char text[kErrorTextSize];
  ServiceResult r = m_pManager->Open();
  if (!r.ok()) {
    SetLastError(r);
    PrintError("OpenSCManager failed - %s\n", GetLastErrorText(text, sizeof text));
    return false;
  }
  r = m_pManager->Find(m_strServiceName);
  if (!r.ok()) {
    SetLastError(r);
    PrintError("OpenService failed - %s\n", GetLastErrorText(text, sizeof text));
    return false;
  }
  return true;
}

// Polls every m_nPollMs and prints a dot for each poll that finds the service still in the pending
// state. A failing query ends the wait and is kept as the last error.
ServiceState CServiceHost::WaitWhile(ServiceState pending) {
  ServiceState state = pending;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nPollMs));
    ServiceResult q = m_pManager->QueryState(m_strServiceName, &state);
    if (!q.ok()) {
      SetLastError(q);
      break;
    }
    if (state != pending) break;
    Print(".");
  }
  return state;
}

int CServiceHost::StopAndWait() {
  ServiceResult r = m_pManager->SendStop(m_strServiceName);
  if (!r.ok()) {
    SetLastError(r);  // not running (or refused): nothing to wait for
    return 0;
  }
  Print("Stopping %s.", m_strDisplayName.c_str());
  // Only an end state of Stopped counts as success; a failed query or any other state reports a
  // failure to stop.
  if (WaitWhile(ServiceState::kStopPending) == ServiceState::kStopped) {
    Print("\n%s stopped.\n", m_strDisplayName.c_str());
    return 1;
  }
  PrintError("\n%s failed to stop.\n", m_strDisplayName.c_str());
  return 0;
}

namespace {

// A path made absolute against the working folder (a unit has none of its own).
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On any error the path is returned as given.
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

// Returns name and value pairs. The registry path is taken first, and then each ODBC variable that
// is set and non-empty, in that fixed order.
std::vector<std::pair<std::string, std::string>> CServiceHost::InstallEnvironment() {
  // What this run found its settings with, so that the service finds the
  // same: the registry file first, then the ODBC configuration in force.
  std::vector<std::pair<std::string, std::string>> environment;
  const std::string registry = platform::DefaultRegistryPath();  // none on Windows
  if (!registry.empty()) environment.emplace_back("QORVU_REGISTRY", AbsolutePath(registry));
  for (const char* name : {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    // ODBCINSTINI names a file inside ODBCSYSINI; the others are paths.
    environment.emplace_back(name, std::string(name) == "ODBCINSTINI"
                                       ? std::string(value)
                                       : AbsolutePath(value));
  }
  return environment;
}

int CServiceHost::Install() {
  OpenConsole();
  char text[kErrorTextSize];
  std::string path = m_pEnv->ProgramPath();
  // Checks the path before opening the manager, so nothing is created for a program path that
  // cannot be read or is longer than kMaxProgramPath.
  if (path.empty() || path.size() > kMaxProgramPath) {
    SetLastError({ServiceErrc::kInvalidPath,
                  path.empty() ? "the program's own path cannot be read" : "path too long"});
    PrintError("Unable to install %s - %s\n", m_strDisplayName.c_str(),
          GetLastErrorText(text, sizeof text));
    return 0;
  }
  ServiceResult r = m_pManager->Open();
  if (!r.ok()) {
    SetLastError(r);
    PrintError("OpenSCManager failed - %s\n", GetLastErrorText(text, sizeof text));
    return 0;
  }
  // When the manager takes no password, -p is only noted on the console and is still passed on in
  // config.
  if (!m_strPassword.empty() && !m_pManager->TakesPassword()) Print("%s", kPasswordNote);
  platform::ServiceConfig config;
  config.name = m_strServiceName;
  config.displayName = m_strDisplayName;
  config.description = kDescription;
  config.programPath = path;
  config.account = m_strAccount;
  config.password = m_strPassword;
  config.environment = InstallEnvironment();
  if (!m_strAccount.empty()) {
    // The service's account must read the registry file and write the log
    // folder that this (root) run found or created; else it would run
    // without its settings or without a log, and say nothing.
    std::vector<std::pair<std::string, bool>> targets;
    for (const auto& [name, value] : config.environment) {
      if (name == "QORVU_REGISTRY") targets.emplace_back(value, false);
    }
    // The log folder is checked for write access when LOG_WC exists; otherwise the program folder
    // itself is checked.
    std::string logs = platform::ProgramFolder(m_pEnv) + "LOG_WC";
    if (!m_pEnv->Exists(logs)) logs = platform::ProgramFolder(m_pEnv);
    targets.emplace_back(logs, true);
    // The first target the account cannot reach stops the install before Create, so no service is
    // left behind.
    for (const auto& [target, write] : targets) {
      const ServiceResult access = platform::CheckAccountAccess(m_strAccount, target, write);
      if (!access.ok()) {
        SetLastError(access);
        PrintError("Unable to install %s - %s\n", m_strDisplayName.c_str(),
              GetLastErrorText(text, sizeof text));
        return 0;
      }
    }
  }
  r = m_pManager->Create(config);
  if (!r.ok()) {
    SetLastError(r);
    PrintError("CreateService failed - %s\n", GetLastErrorText(text, sizeof text));
    return 0;
  }
  Print("%s installed.\n", m_strDisplayName.c_str());
  AddEventSource(path.c_str(), 7);
  // The description went in with the rest of the service's configuration.
  LogEvent("Service installed", kEventInformation);
  return 1;
}

int CServiceHost::Uninstall() {
  OpenConsole();
  if (!OpenService()) return 0;
  // The stop result is ignored: a service that was not running is deleted just the same.
  StopAndWait();
  char text[kErrorTextSize];
  ServiceResult r = m_pManager->Delete(m_strServiceName);
  if (!r.ok()) {
    SetLastError(r);
    PrintError("DeleteService failed - %s\n", GetLastErrorText(text, sizeof text));
    return 0;
  }
  Print("%s removed.\n", m_strDisplayName.c_str());
  RemoveEventSource();
  return 1;
}

int CServiceHost::StopInstalled() {
  if (!OpenService()) return 0;
  return StopAndWait();
}

int CServiceHost::StartInstalled() {
  if (!OpenService()) return 0;
  Print("Starting up %s.", m_strDisplayName.c_str());
  ServiceResult r = m_pManager->Start(m_strServiceName);
  if (!r.ok()) {
    SetLastError(r);
    char text[kErrorTextSize];
    PrintError("\n%s failed to start: %s\n", m_strDisplayName.c_str(),
          GetLastErrorText(text, sizeof text));
    return 0;
  }
  if (WaitWhile(ServiceState::kStartPending) == ServiceState::kRunning) {
    Print("\n%s started.\n", m_strDisplayName.c_str());
    return 1;
  }
  PrintError("\n%s failed to start.\n", m_strDisplayName.c_str());
  return 0;
}

int CServiceHost::RunDebug(int argc, char** argv, int faceless) {
  {
    // Clears the stop claim so that this run's first signal can stop it again.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bStopCalled = false;
  }
  // The watch keeps its handler until this function returns, after Run has ended.
  std::unique_ptr<platform::SignalWatch> watch;
  if (faceless) {
    // Nothing of a faceless run reaches the terminal; it ends with a
    // shutdown (SIGTERM) or an interrupt, and outlives the session that
    // started it (SIGHUP is ignored).
    m_pConsole->Detach();
    watch = m_pConsole->WatchStopSignals(platform::StopSignalSet::kFaceless,
                                         [](int signal) { FacelessHandler(signal); });
  } else {
    OpenConsole();
    Print("Debugging %s.\n", m_strDisplayName.c_str());
    watch = m_pConsole->WatchStopSignals(platform::StopSignalSet::kInterrupt,
                                         [](int signal) { ConsoleHandler(signal); });
  }
  // Returns 1 whatever Run does.
  Run(argc, argv);
  return 1;
}
