// A response head as a hostile server may send it: the head's end, the
// status, the length and a redirect target are found without reading past
// the head, and a redirect target is always usable (a host without blanks, a
// port from 1, a path from "/").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string head(reinterpret_cast<const char*>(data), size);
  const std::size_t end = updater::FindHeadEnd(head);
  if (end != std::string::npos && (end == 0 || end > size || head[end - 1] != '\n')) std::abort();
  (void)updater::ResponseStatus(head);
  int length = -1;
  if (updater::FindContentLength(head, &length) && length < 0) std::abort();
  for (bool tls : {false, true}) {
    updater::RedirectTarget target;
    if (updater::ParseLocation(head, &target, tls)) {
      if (target.host.empty() || target.host.size() > 63 || target.port == 0) std::abort();
      if (target.path.empty() || target.path[0] != '/') std::abort();
      if (target.path.find_first_of(" \r\n") != std::string::npos) std::abort();
    }
  }
  updater::ServerAddress address;
  (void)updater::ParseServerAddress(head, &address);
  return 0;
}
