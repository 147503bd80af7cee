// The recording console of the tests.
#include <csignal>

#include "platform/console.h"

namespace platform {

// The handle that WatchStopSignals returns. Destroying it clears the console's watch under the
// console's lock, so a later WatchStopSignals can succeed and Raise returns false again. It reads
// the console through a raw pointer, so it must not outlive the console.
class FakeConsole::Watch : public SignalWatch {
 public:
  explicit Watch(FakeConsole* owner) : owner_(owner) {}
  ~Watch() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->active_ = false;
    owner_->onSignal_ = nullptr;
  }

 private:
  FakeConsole* owner_;
};

void FakeConsole::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++opens_;
}

void FakeConsole::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ += text;
}

void FakeConsole::WriteError(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Error text also goes into output_, so output() shows both streams in call order while errors()
  // holds only the error text.
  output_ += text;
  errors_ += text;
}

std::string FakeConsole::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void FakeConsole::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++detaches_;
}

std::unique_ptr<SignalWatch> FakeConsole::WatchStopSignals(StopSignalSet set,
                                                           std::function<void(int)> onSignal) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one watch can exist at a time. A second request gets null and keeps the first watch's set
  // and callback.
  if (active_) return nullptr;
  active_ = true;
  set_ = set;
  onSignal_ = std::move(onSignal);
  return std::make_unique<Watch>(this);
}

bool FakeConsole::Raise(int signal) {
  std::function<void(int)> call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return false;
    // SIGINT counts for every set. SIGTERM counts only for kFaceless, so under any other set
    // Raise(SIGTERM) returns false without a call.
    bool inSet = signal == SIGINT ||
                 (set_ == StopSignalSet::kFaceless && signal == SIGTERM);
    if (!inSet) return false;
    // The callback is copied under the lock and run after the lock is released. The callback may
    // therefore call back into the console, or destroy the watch, without blocking on mutex_.
    call = onSignal_;
  }
  call(signal);
  return true;
}

std::string FakeConsole::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

int FakeConsole::opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int FakeConsole::detaches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detaches_;
}

bool FakeConsole::watching() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}


}  // namespace platform
