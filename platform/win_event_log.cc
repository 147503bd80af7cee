// The Windows application event log: records through RegisterEventSource /
// ReportEvent, the source registered under
// SYSTEM\CurrentControlSet\Services\EventLog\Application.
#include "platform/win_common.h"

#include <algorithm>
#include <vector>

#include "platform/event_log.h"

namespace platform {
namespace {

constexpr const char* kApplicationKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

WORD WindowsType(EventType type) {
  switch (type) {
    case EventType::kError: return EVENTLOG_ERROR_TYPE;
    case EventType::kWarning: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
  }
}

// The strings of a multi-string value (empty strings end it).
std::vector<std::string> SplitMultiString(const std::vector<char>& data) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < data.size() && data[at] != '\0') {
    std::size_t end = at;
    while (end < data.size() && data[end] != '\0') ++end;
    strings.emplace_back(data.data() + at, end - at);
    at = end + 1;
  }
  return strings;
}

// Reads "Sources" of the Application key with its type; false when missing.
bool ReadSources(HKEY application, std::vector<char>* data, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExA(application, "Sources", nullptr, type, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  data->assign(size, '\0');
  return RegQueryValueExA(application, "Sources", nullptr, type,
                          reinterpret_cast<BYTE*>(data->data()), &size) == ERROR_SUCCESS;
}

bool WriteSources(HKEY application, const std::vector<std::string>& sources, DWORD type) {
  std::string value;
  for (const std::string& source : sources) {
    value += source;
    value += '\0';
  }
  value += '\0';
  return RegSetValueExA(application, "Sources", 0, type,
                        reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
}

// Adds the source to the Application log's "Sources" (once) or takes it out;
// the value is written only when that changes it. False when the key cannot
// be opened or written.
bool ChangeSources(std::string_view source, bool add) {
  UniqueHkey application;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplicationKey, 0, KEY_READ | KEY_WRITE,
                    application.out()) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<char> data;
  DWORD type = REG_MULTI_SZ;
  std::vector<std::string> sources;
  if (ReadSources(application.get(), &data, &type)) sources = SplitMultiString(data);
  const bool listed = std::find(sources.begin(), sources.end(), source) != sources.end();
  if (listed == add) return true;
  if (add) {
    sources.emplace_back(source);
  } else {
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
  }
  return WriteSources(application.get(), sources, type);
}

class WindowsEventLog final : public EventLog {
 public:
  bool Report(std::string_view source, EventType type, std::uint32_t eventId,
              std::string_view message) override {
    HANDLE handle = RegisterEventSourceA(nullptr, std::string(source).c_str());
    if (handle == nullptr) return false;  // nothing is written without a source
    const std::string text(message);
    const char* strings[] = {text.c_str()};
    const bool ok = ReportEventA(handle, WindowsType(type), 0, eventId, nullptr, 1, 0, strings,
                                 nullptr) != 0;
    DeregisterEventSource(handle);
    return ok;
  }

  bool AddSource(std::string_view source, std::string_view programPath,
                 std::uint32_t types) override {
    const std::string sourceKey = std::string(kApplicationKey) + "\\" + std::string(source);
    UniqueHkey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, sourceKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        key.out(), nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const std::string path(programPath);
    const DWORD typesValue = types;
    bool ok = RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
    ok = RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&typesValue), sizeof typesValue) ==
             ERROR_SUCCESS && ok;
    // The source joins the Application log's list of sources once.
    return ChangeSources(source, true) && ok;
  }

  bool RemoveSource(std::string_view source) override {
    const std::string sourceKey = std::string(kApplicationKey) + "\\" + std::string(source);
    const bool deleted = RegDeleteKeyA(HKEY_LOCAL_MACHINE, sourceKey.c_str()) == ERROR_SUCCESS;
    return ChangeSources(source, false) && deleted;
  }
};

}  // namespace

std::unique_ptr<EventLog> NewSystemEventLog() { return std::make_unique<WindowsEventLog>(); }

// Windows has no journal: a service's records go to the event log, its
// entries to the files in LOG_WC.
bool WriteJournal(std::string_view, std::string_view) { return false; }

}  // namespace platform
