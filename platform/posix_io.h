// Small POSIX helpers shared by the Linux sides of the platform layer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

// Writes every byte of data to fd, again after an interrupted write; false
// on the first failing write (errno tells why).
inline bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform
