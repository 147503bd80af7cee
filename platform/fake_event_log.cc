// The recording event log of the tests.
#include "platform/event_log.h"

namespace platform {

bool FakeEventLog::Report(std::string_view source, EventType type, std::uint32_t eventId,
                          std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While set_fail(true) is in effect, Report records nothing and returns false.
  if (fail_) return false;
  entries_.push_back({std::string(source), type, eventId, std::string(message)});
  return true;
}

std::vector<FakeEventLog::Entry> FakeEventLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a test can inspect it while other threads keep reporting.
  return entries_;
}

void FakeEventLog::set_fail(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_ = fail;
}

}  // namespace platform
