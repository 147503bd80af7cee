// What every system's Env shares.
#include "platform/env.h"

namespace platform {

std::string ProgramFolder(Env* env) {
  const std::string path = env->ProgramPath();
  // Windows takes either separator in a path; Linux only its own.
  const std::size_t cut = path.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

}  // namespace platform
