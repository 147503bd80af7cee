// The list file of the update server, any bytes: every field stays inside its
// buffer and terminated, and what is marked for an update has a known kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/components.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // exactly size bytes, for ASan
  updater::UpdateComponent components[updater::kComponentCount];
  for (int i = 0; i < updater::kComponentCount; ++i) components[i].installedVersion = 100 * i;
  const updater::ListFileResult result = updater::ParseListFile(text, components, "/srv/www/cgi-bin");
  for (const updater::UpdateComponent& c : components) {
    if (::strnlen(c.description, sizeof c.description) == sizeof c.description) std::abort();
    if (::strnlen(c.field3, sizeof c.field3) == sizeof c.field3) std::abort();
    if (c.kind != 0 && (c.kind < updater::kKindAgent || c.kind > updater::kKindDataInterface)) std::abort();
    if (c.needsUpdate != (c.newVersion > c.installedVersion)) std::abort();
  }
  if (result.webModuleIndex >= updater::kComponentCount || result.dataInterfaceIndex >= updater::kComponentCount) {
    std::abort();
  }
  return 0;
}
