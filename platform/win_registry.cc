// The key SOFTWARE\QORVU in the Windows registry (HKEY_LOCAL_MACHINE, the
// machine's own 64-bit view). Values are kept as binary values.
#include "platform/win_common.h"

#include <vector>

#include "platform/registry.h"

namespace platform {
namespace {

// Reads and writes the program's settings as binary values under one fixed key in the local
// machine's 64-bit registry view. Load lists every value of the key into a map keyed by value
// name. Save checks the whole new set first, creates the key if needed, deletes the values the new
// set lacks and then writes the rest. FromWindows turns the system's status codes into RegResult
// codes for both.
constexpr const char* kKeyPath = "SOFTWARE\\QORVU";

// ERROR_MORE_DATA means a name or a value did not fit the buffers Load provides, for example a
// value longer than kRegMaxValueSize. Any code not listed becomes kIoError.
RegResult FromWindows(LONG status) {
  switch (status) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return {RegErrc::kKeyMissing, 0};
    case ERROR_ACCESS_DENIED: return {RegErrc::kAccessDenied, 0};
    case ERROR_MORE_DATA: return {RegErrc::kTooLarge, 0};
    default: return {RegErrc::kIoError, 0};
  }
}

class WindowsRegistry final : public Registry {
 public:
  RegResult Load(RegValues* values) override {
    // Cleared first, so any failure, a missing key included, leaves an empty map.
    values->clear();
    UniqueHkey key;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WOW64_64KEY,
                                key.out());
    if (status != ERROR_SUCCESS) return FromWindows(status);
    // One buffer sized for the largest allowed value is reused for every entry. dataLength and
    // nameLength are set again on each pass because the call overwrites them with the sizes it
    // used.
    std::vector<unsigned char> data(kRegMaxValueSize);
    // Indexes count up from 0 until the system answers ERROR_NO_MORE_ITEMS. Any other failure
    // stops the listing and returns that failure.
    for (DWORD index = 0;; ++index) {
      char name[kRegMaxNameLength + 1];
      DWORD nameLength = sizeof name;
      DWORD dataLength = static_cast<DWORD>(data.size());
      DWORD type = 0;
      status = RegEnumValueA(key.get(), index, name, &nameLength, nullptr, &type, data.data(),
                             &dataLength);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return FromWindows(status);
      (*values)[std::string(name, nameLength)] =
          std::string(reinterpret_cast<const char*>(data.data()), dataLength);
    }
    return {};
  }

  RegResult Save(const RegValues& values) override {
    for (const auto& entry : values) {
      // Every entry is checked before the key is touched, so one bad name or oversized value
      // leaves the registry unchanged.
      if (!IsValidRegValueName(entry.first)) return {RegErrc::kBadName, 0};
      if (entry.second.size() > kRegMaxValueSize) return {RegErrc::kTooLarge, 0};
    }
    UniqueHkey key;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.out(),
                                  nullptr);
    if (status != ERROR_SUCCESS) return FromWindows(status);
    // The values the key had and the new set has not: taken away, so that
    // the key holds exactly the set afterwards.
    RegValues old;
    // Load opens the key again, for reading. If it fails, Save stops before any value is deleted.
    if (RegResult r = Load(&old); !r.ok()) return r;
    for (const auto& entry : old) {
      if (values.count(entry.first) != 0) continue;
      status = RegDeleteValueA(key.get(), entry.first.c_str());
      if (status != ERROR_SUCCESS) return FromWindows(status);
    }
    for (const auto& [name, value] : values) {
      status = RegSetValueExA(key.get(), name.c_str(), 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(value.data()),
                              static_cast<DWORD>(value.size()));
      if (status != ERROR_SUCCESS) return FromWindows(status);
    }
    return {};
  }

  std::string Location() const override {
    return "registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\QORVU";
  }
};

}  // namespace

std::string DefaultRegistryPath() { return {}; }

// The path argument is ignored: every instance works on the one fixed key.
std::unique_ptr<Registry> NewSystemRegistry(std::string) { return std::make_unique<WindowsRegistry>(); }

// Returns null for any path, so no file-backed registry exists on this platform.
std::unique_ptr<Registry> NewFileRegistry(std::string) { return nullptr; }

}  // namespace platform
