// The Windows service control manager behind platform::ServiceManager: the
// service's configuration, start, stop and state for an administrator, and
// the dispatcher, control handler and status reports of the service itself.
#include "platform/win_common.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/service_manager.h"

namespace platform {
namespace {

// Service type "own process" and the access rights the programs ask for.
constexpr DWORD kOwnProcess = SERVICE_WIN32_OWN_PROCESS;
// Implements ServiceManager on the Windows service control manager. Administrative calls open one
// manager handle on first use and a short-lived service handle per call, with only the rights that
// call needs. Each system error becomes a ServiceResult code, with the system's own message as the
// detail. The running service's side goes through the single global Dispatch: RunDispatcher stores
// the name and callbacks, the system then calls ServiceEntry, and ServiceEntry registers
// ControlHandlerEx and keeps the status handle that SetStatus reports through. Dispatch's mutex
// lets the dispatcher thread, the control handler and the service's own threads share that state.
constexpr DWORD kAllAccess = 0xF01FF;
// Create appends the service name to this to reach the service's registry key for its Description
// value.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

class UniqueService {
 public:
  UniqueService() = default;
  explicit UniqueService(SC_HANDLE handle) : handle_(handle) {}
  ~UniqueService() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // Moving leaves the source empty, so only one object ever closes a given handle.
  UniqueService(UniqueService&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  // Move assignment swaps the two handles. The handle held before ends up in the moved-from object
  // and is closed when that object is destroyed, as with the temporary in OpenOne.
  UniqueService& operator=(UniqueService&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  UniqueService(const UniqueService&) = delete;
  UniqueService& operator=(const UniqueService&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_ = nullptr;
};

// The result of a failed call: the code this layer knows it by, the
// system's own words as the detail.
ServiceResult Failure(DWORD error) {
  // Errors not listed stay kIoError. Whatever the code, the detail is the system's text for the
  // error.
  ServiceErrc code = ServiceErrc::kIoError;
  switch (error) {
    case ERROR_ACCESS_DENIED: code = ServiceErrc::kAccessDenied; break;
    case ERROR_SERVICE_EXISTS:
    case ERROR_DUPLICATE_SERVICE_NAME: code = ServiceErrc::kServiceExists; break;
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case ERROR_SERVICE_MARKED_FOR_DELETE: code = ServiceErrc::kNoSuchService; break;
    case ERROR_SERVICE_NOT_ACTIVE: code = ServiceErrc::kNotActive; break;
    case ERROR_SERVICE_ALREADY_RUNNING: code = ServiceErrc::kAlreadyRunning; break;
    case ERROR_INVALID_NAME: code = ServiceErrc::kInvalidName; break;
    case ERROR_INVALID_SERVICE_ACCOUNT: code = ServiceErrc::kInvalidAccount; break;
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: code = ServiceErrc::kNotStartedByManager; break;
    default: break;
  }
  return {code, WindowsErrorText(error)};
}

// Must run right after the failing call, before anything else can change the thread's last error.
ServiceResult LastFailure() { return Failure(GetLastError()); }

// The dispatcher's side: one service per process.
struct Dispatch {
  // Guards name, callbacks and status. Each user copies what it needs out under the lock.
  std::mutex mutex;
  std::string name;
  ServiceCallbacks callbacks;
  // Null until ServiceEntry has registered the control handler. SetStatus refuses to report until
  // then.
  SERVICE_STATUS_HANDLE status = nullptr;
};
Dispatch g_dispatch;

// The callback is copied under the lock and called outside it. A callback may therefore call
// SetStatus, which takes the same mutex.
DWORD WINAPI ControlHandlerEx(DWORD control, DWORD, void*, void*) {
  std::function<void(ServiceControl)> call;
  {
    std::lock_guard<std::mutex> lock(g_dispatch.mutex);
    call = g_dispatch.callbacks.control;
  }
  // Codes 1 to 5 reach the callback cast to ServiceControl, so that enum's values must equal the
  // system's control codes. Other codes are declined. A missing callback still answers NO_ERROR.
  if (control < 1 || control > 5) return ERROR_CALL_NOT_IMPLEMENTED;
  if (call) call(static_cast<ServiceControl>(control));
  return NO_ERROR;
}

void WINAPI ServiceEntry(DWORD argc, char** argv) {
  std::string name;
  std::function<void(int, char**)> main;
  {
    std::lock_guard<std::mutex> lock(g_dispatch.mutex);
    name = g_dispatch.name;
    main = g_dispatch.callbacks.main;
  }
  // The handler is registered before main runs, so main can report status. If registration fails,
  // ServiceEntry returns and main never runs.
  SERVICE_STATUS_HANDLE status =
      RegisterServiceCtrlHandlerExA(name.c_str(), ControlHandlerEx, nullptr);
  if (status == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_dispatch.mutex);
    g_dispatch.status = status;
  }
  if (main) main(static_cast<int>(argc), argv);
}

// The program of a service's command line: the quoted or first word.
std::string ProgramOfCommandLine(const std::string& line) {
  // A quoted line gives the text between the first two quotes: "C:\Program Files\a.exe" -x gives
  // C:\Program Files\a.exe. An unclosed quote gives the rest of the line.
  if (!line.empty() && line[0] == '"') {
    const std::size_t end = line.find('"', 1);
    return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // An unquoted path with spaces is what the manager itself would try
  // first only up to ".exe".
  const std::size_t exe = line.find(".exe");
  // C:\My App\a.exe -x gives C:\My App\a.exe. With no ".exe", the result runs up to the first
  // space, or is the whole line when there is none.
  if (exe != std::string::npos) return line.substr(0, exe + 4);
  return line.substr(0, line.find(' '));
}

class WindowsServiceManager final : public ServiceManager {
 public:
  // Opened once per object under mutex_ and kept until the object is destroyed. Every later call
  // reuses it.
  ServiceResult Open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (manager_) return {};
    SC_HANDLE handle = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (handle == nullptr) return LastFailure();
    manager_ = UniqueService(handle);
    return {};
  }

  ServiceResult Create(const ServiceConfig& config) override {
    if (ServiceResult r = Open(); !r.ok()) return r;
    // The path goes in quoted, so that a folder with a space in its name
    // cannot be read as another program.
    const std::string binary = "\"" + config.programPath + "\"";
    // An empty display name falls back to the service name.
    const std::string display = config.displayName.empty() ? config.name : config.displayName;
    // The service starts automatically at boot. An empty account or password is passed as null,
    // which leaves the choice of account to the system's default.
    UniqueService service(CreateServiceA(
        manager_.get(), config.name.c_str(), display.c_str(), kAllAccess, kOwnProcess,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr,
        config.account.empty() ? nullptr : config.account.c_str(),
        config.password.empty() ? nullptr : config.password.c_str()));
    if (!service) return LastFailure();
    // The description, where the service control panel shows it; a failure
    // here leaves the service installed.
    const std::string key = kServicesKey + config.name;
    UniqueHkey hkey;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        hkey.out(), nullptr) == ERROR_SUCCESS) {
      // size + 1 stores the terminating zero with the REG_SZ text. The result of this call is not
      // checked.
      RegSetValueExA(hkey.get(), "Description", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(config.description.c_str()),
                     static_cast<DWORD>(config.description.size() + 1));
    }
    return {};
  }

  ServiceResult Find(std::string_view name) override {
    UniqueService service;
    // Opening with query rights is the whole test: success means the service exists.
    return OpenOne(name, SERVICE_QUERY_STATUS, &service);
  }

  ServiceResult Delete(std::string_view name) override {
    UniqueService service;
    if (ServiceResult r = OpenOne(name, kAllAccess, &service); !r.ok()) return r;
    if (!DeleteService(service.get())) return LastFailure();
    return {};
  }

  ServiceResult Start(std::string_view name) override {
    UniqueService service;
    if (ServiceResult r = OpenOne(name, SERVICE_START, &service); !r.ok()) return r;
    if (!StartServiceA(service.get(), 0, nullptr)) return LastFailure();
    return {};
  }

  ServiceResult SendStop(std::string_view name) override {
    UniqueService service;
    // ControlService only sends the request; the call does not wait for the service to reach the
    // stopped state.
    if (ServiceResult r = OpenOne(name, SERVICE_STOP | SERVICE_QUERY_STATUS, &service); !r.ok()) {
      return r;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return LastFailure();
    return {};
  }

  ServiceResult QueryState(std::string_view name, ServiceState* state) override {
    UniqueService service;
    if (ServiceResult r = OpenOne(name, SERVICE_QUERY_STATUS, &service); !r.ok()) return r;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return LastFailure();
    // 1 to 7 are the system's states from stopped to paused, and the cast below relies on
    // ServiceState using the same values. Any other state is reported with its number as the
    // detail.
    if (status.dwCurrentState < 1 || status.dwCurrentState > 7) {
      return {ServiceErrc::kUnknownState, std::to_string(status.dwCurrentState)};
    }
    *state = static_cast<ServiceState>(status.dwCurrentState);
    return {};
  }

  ServiceResult QueryProgramPath(std::string_view name, std::string* path) override {
    std::vector<unsigned char> buffer;
    const QUERY_SERVICE_CONFIGA* config = nullptr;
    if (ServiceResult r = QueryConfig(name, &buffer, &config); !r.ok()) return r;
    *path = ProgramOfCommandLine(config->lpBinaryPathName != nullptr ? config->lpBinaryPathName
                                                                     : "");
    return {};
  }

  ServiceResult QueryAccount(std::string_view name, std::string* account) override {
    account->clear();
    std::vector<unsigned char> buffer;
    const QUERY_SERVICE_CONFIGA* config = nullptr;
    if (ServiceResult r = QueryConfig(name, &buffer, &config); !r.ok()) return r;
    // The system's own account is the administrator's.
    const std::string start =
        config->lpServiceStartName != nullptr ? config->lpServiceStartName : "";
    // Both spellings of the system's own account come back as an empty account, the same answer as
    // an unset one.
    if (start != "LocalSystem" && start != ".\\LocalSystem") *account = start;
    return {};
  }

  ServiceResult RunDispatcher(std::string_view name, int, char**,
                              const ServiceCallbacks& callbacks) override {
    {
      std::lock_guard<std::mutex> lock(g_dispatch.mutex);
      // Stored before the dispatcher starts, because ServiceEntry reads them on the dispatcher's
      // thread.
      g_dispatch.name = std::string(name);
      g_dispatch.callbacks = callbacks;
    }
    std::string serviceName(name);
    // The table needs a writable char*, hence the local copy of the name. The null entry ends the
    // table.
    SERVICE_TABLE_ENTRYA table[] = {{serviceName.data(), ServiceEntry}, {nullptr, nullptr}};
    // Blocks until the service has stopped. It fails at once when the process was not started by
    // the service control manager, which Failure maps to kNotStartedByManager.
    if (!StartServiceCtrlDispatcherA(table)) return LastFailure();
    return {};
  }

  ServiceResult SetStatus(const ServiceStatus& status) override {
    SERVICE_STATUS_HANDLE handle;
    {
      std::lock_guard<std::mutex> lock(g_dispatch.mutex);
      handle = g_dispatch.status;
    }
    // Nothing can be reported before ServiceEntry has stored the handle.
    if (handle == nullptr) return {ServiceErrc::kNotifyFailed, "no status handle"};
    SERVICE_STATUS record{};
    // The type is always own-process. The state is passed through as its number, again relying on
    // ServiceState matching the system's values.
    record.dwServiceType = kOwnProcess;
    record.dwCurrentState = static_cast<DWORD>(status.state);
    record.dwControlsAccepted = status.controlsAccepted;
    record.dwWin32ExitCode = status.win32ExitCode;
    record.dwServiceSpecificExitCode = status.serviceExitCode;
    record.dwCheckPoint = status.checkPoint;
    record.dwWaitHint = status.waitHint;
    if (!SetServiceStatus(handle, &record)) return LastFailure();
    return {};
  }

  bool TakesPassword() const override { return true; }
  std::string StartCommand(std::string_view name) const override {
    // A command line for an administrator to run by hand.
    return "net start " + std::string(name);
  }

 private:
  // The service's configuration, kept in *buffer.
  ServiceResult QueryConfig(std::string_view name, std::vector<unsigned char>* buffer,
                            const QUERY_SERVICE_CONFIGA** config) {
    // Asks once with no buffer to learn the size, then fills a buffer of exactly that size. The
    // strings reached through *config point into *buffer, so the caller must keep buffer alive
    // while it reads them.
    UniqueService service;
    if (ServiceResult r = OpenOne(name, SERVICE_QUERY_CONFIG, &service); !r.ok()) return r;
    DWORD needed = 0;
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    // needed stays 0 only when the sizing call failed for a reason other than the missing buffer.
    // That error is then reported.
    if (needed == 0) return LastFailure();
    buffer->assign(needed, 0);
    auto* filled = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer->data());
    if (!QueryServiceConfigA(service.get(), filled, needed, &needed)) return LastFailure();
    *config = filled;
    return {};
  }

  ServiceResult OpenOne(std::string_view name, DWORD access, UniqueService* service) {
    // Opens the manager if needed. The new service handle closes when the caller's UniqueService
    // goes out of scope.
    if (ServiceResult r = Open(); !r.ok()) return r;
    SC_HANDLE handle = OpenServiceA(manager_.get(), std::string(name).c_str(), access);
    if (handle == nullptr) return LastFailure();
    *service = UniqueService(handle);
    return {};
  }

  // Guards only the one-time opening of manager_.
  std::mutex mutex_;
  UniqueService manager_;
};

}  // namespace

std::unique_ptr<ServiceManager> NewSystemServiceManager() {
  return std::make_unique<WindowsServiceManager>();
}

// Returns the same kind of manager as NewSystemServiceManager.
std::unique_ptr<ServiceManager> NewInteractiveServiceManager() { return NewSystemServiceManager(); }

// The system's own words for the failure when it gave them.
std::string ServiceErrorText(const ServiceResult& result) {
  // A detail, the system's own text, wins. Without one, kOk and kNotifyFailed get fixed phrases
  // and every other code gets its number.
  if (!result.detail.empty()) return result.detail;
  switch (result.code) {
    case ServiceErrc::kOk: return "success";
    case ServiceErrc::kNotifyFailed: return "the status report did not reach the service manager";
    default: return "service manager error " + std::to_string(static_cast<int>(result.code));
  }
}

// The account's rights on the registry and the program folder are the
// system's access lists, which the service control manager applies itself.
ServiceResult CheckAccountAccess(std::string_view, std::string_view, bool) { return {}; }

}  // namespace platform
