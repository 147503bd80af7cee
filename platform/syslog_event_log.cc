#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "platform/event_log.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Hands each record to the syslog socket itself, in the form the C
// library's syslog() writes ("<priority>stamp ident[pid]: text"), so that
// a record that does not reach the socket is known and reported.
class SyslogEventLog : public EventLog {
 public:
  explicit SyslogEventLog(std::string socketPath) : path_(std::move(socketPath)) {}

  bool Report(std::string_view source, EventType type, std::uint32_t /*eventId*/,
              std::string_view message) override {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

    char stamp[32];  // "%h %e %T": "Dec  9 08:00:00"
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%h %e %T", &local) == 0) {
      stamp[0] = '\0';
    }
    std::string record = "<" + std::to_string(LOG_DAEMON | SyslogPriority(type)) + ">" + stamp +
                         " " + std::string(source) + "[" + std::to_string(::getpid()) + "]: ";
    record.append(message.substr(0, kMaxMessage));

    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    const ssize_t sent = ::sendto(fd.get(), record.data(), record.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(record.size());
  }

 private:
  // Longer texts are cut: a datagram of the syslog socket has its limits.
  static constexpr std::size_t kMaxMessage = 8000;
  std::string path_;
};

}  // namespace

int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::kError: return LOG_ERR;
    case EventType::kWarning: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

std::unique_ptr<EventLog> NewSyslogEventLog(std::string socketPath) {
  return std::make_unique<SyslogEventLog>(std::move(socketPath));
}

bool WriteJournal(std::string_view identifier, std::string_view utf8) {
  const std::string message = "MESSAGE=" + std::string(utf8);
  const std::string ident = "SYSLOG_IDENTIFIER=" + std::string(identifier);
  const std::string priority = "PRIORITY=" + std::to_string(LOG_INFO);
  const struct iovec fields[] = {
      {const_cast<char*>(message.data()), message.size()},
      {const_cast<char*>(ident.data()), ident.size()},
      {const_cast<char*>(priority.data()), priority.size()},
  };
  return sd_journal_sendv(fields, 3) >= 0;
}

std::unique_ptr<EventLog> NewSystemEventLog() { return NewSyslogEventLog(); }

}  // namespace platform
