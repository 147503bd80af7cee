// The six server components the update program knows, and the list file of
// the vendor's update server that says which of them have new versions.
#pragma once

#include <cstddef>
#include <string_view>

namespace updater {

inline constexpr int kComponentCount = 6;

// Kind codes; also the download phase of a component.
inline constexpr int kKindAgent = 3;
inline constexpr int kKindWebModule = 4;  // run by the web server
inline constexpr int kKindServer = 5;
inline constexpr int kKindMessage = 6;
inline constexpr int kKindTessaly = 7;
inline constexpr int kKindDataInterface = 8;  // beside the web module, no service

// The service name that stands for the web server; the update program maps
// it to the web server's unit (a setting).
inline constexpr std::string_view kWebServerService = "W3SVC";

// One row of the fixed component table: what a key of the list file means.
struct ComponentInfo {
  const char* key;
  const char* displayName;  // GBK
  const char* fileName;
  const char* serviceName;  // empty: none of its own
  int kind;
  int seconds;  // estimate for the time line
};

// Looks a list-file key up (exact comparison); null when unknown.
const ComponentInfo* FindComponent(std::string_view key);

// One updatable component, at its position in the list file (= the index ii
// of qorvu.dbo.sys_server_update).
struct UpdateComponent {
  int installedVersion = 0;
  int newVersion = 0;
  int kind = 0;
  char displayName[32] = {};
  char field3[32] = {};         // stored, not used
  char description[256] = {};   // GBK, to the end of its line
  char serviceName[32] = {};
  char fileName[32] = {};
  char folder[256] = {};        // the target folder, without a trailing separator
  int serviceState = 0;         // at detection (4 = running)
  int seconds = 0;
  bool needsUpdate = false;
};

struct ListFileResult {
  int latestDbVersion = 0;   // x 100
  int latestWebVersion = 0;  // x 10
  bool hasBegin = false;     // the "--BEGIN--" marker was found
  bool needsUpdate = false;  // at least one component is newer than installed
  int webModuleIndex = -1;
  int dataInterfaceIndex = -1;
};

// Parses the list file into the component records (their installed
// versions set before). webFolder is the web site's program folder, the
// target folder of the web module and the data interface. Any text is
// accepted: what cannot be read stops the parsing where it stands.
ListFileResult ParseListFile(std::string_view text, UpdateComponent (&components)[kComponentCount],
                             std::string_view webFolder);

// A version number written as a decimal ("3.85") times scale, truncated
// toward zero as the C library's atof gives it; 0 for no number.
int ScaledVersion(std::string_view text, int scale);

// Copies text into a fixed field, cut to fit, always NUL-terminated.
void CopyField(std::string_view text, char* field, std::size_t size);
template <std::size_t N>
void CopyField(std::string_view text, char (&field)[N]) {
  CopyField(text, field, N);
}

}  // namespace updater
