// The system event log that the agent writes its service records to. On
// Linux this is syslog: every record goes out with the identifier of the
// source (the service name, CSTessaly) at the priority of its type, so
// `journalctl -t CSTessaly` or /var/log/syslog shows it.
//
// Event-source registration: syslog needs none. The identifier travels with
// each record and the message texts are plain, so there is no message file to
// register; installing or removing the service therefore leaves the event log
// untouched on Linux. The Windows record's user identifier has no counterpart
// either: the journal stores the sender's uid with every record by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Record types, numbered as the Windows event log numbers them.
enum class EventType : std::uint16_t {
  kError = 1,        // LOG_ERR
  kWarning = 2,      // LOG_WARNING
  kInformation = 4,  // LOG_INFO (also any other type)
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Writes one record under the source name. Returns false when the record
  // could not be handed over (nothing is written then).
  virtual bool Report(std::string_view source, EventType type, std::uint32_t eventId,
                      std::string_view message) = 0;
  // Registers the source under the system's event log with the program that
  // holds its messages and the record types it writes, and removes it again.
  // Windows keeps sources in the registry; syslog needs none, so by default
  // both do nothing and succeed.
  virtual bool AddSource(std::string_view source, std::string_view programPath,
                         std::uint32_t types) {
    (void)source, (void)programPath, (void)types;
    return true;
  }
  virtual bool RemoveSource(std::string_view source) {
    (void)source;
    return true;
  }
};

// The system's event log: syslog on Linux, the Windows application event log.
std::unique_ptr<EventLog> NewSystemEventLog();

// syslog priority of a record type.
int SyslogPriority(EventType type);

// The event log backed by syslog (facility LOG_DAEMON, with the process id),
// written to the syslog socket at socketPath. Report is false when no
// syslog daemon takes the record there.
std::unique_ptr<EventLog> NewSyslogEventLog(std::string socketPath = "/dev/log");

// Sends one message (UTF-8, lines split by LF) to the systemd journal at
// priority info under the identifier; the journal adds the unit of a
// service's process, so `journalctl -u <unit>` shows it. False when the
// journal cannot be reached (nothing is sent then).
bool WriteJournal(std::string_view identifier, std::string_view utf8);

// Records every report; a report can be made to fail.
class FakeEventLog : public EventLog {
 public:
  struct Entry {
    std::string source;
    EventType type;
    std::uint32_t eventId;
    std::string message;
  };

  bool Report(std::string_view source, EventType type, std::uint32_t eventId,
              std::string_view message) override;
  std::vector<Entry> entries() const;
  void set_fail(bool fail);

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool fail_ = false;
};

}  // namespace platform
