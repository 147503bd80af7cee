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

LocalTime LocalTimeFromTm(const std::tm& tm, int millisecond) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millisecond;
  return t;
}

}  // namespace platform
