// The window's message queue: the download thread posts, the window's loop
// takes. Only the two download messages travel through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace updater {

inline constexpr int kWmUser = 0x0400;
inline constexpr int WM_DOWNLOAD_DONE = kWmUser + 100;      // wParam: the download's code
inline constexpr int WM_DOWNLOAD_PROGRESS = kWmUser + 101;  // wParam: bytes received so far

struct WindowMessage {
  int id = 0;
  int wParam = 0;
  int lParam = 0;
};

class MessageQueue {
 public:
  void Post(const WindowMessage& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (forward_) {
        forward_(message);
        return;
      }
      messages_.push_back(message);
    }
    ready_.notify_one();
  }

  // Hands every message posted from now on to forward (on the posting
  // thread) instead of queuing it: a window with a message loop of its own
  // receives them there.
  void ForwardTo(std::function<void(const WindowMessage&)> forward) {
    std::lock_guard<std::mutex> lock(mutex_);
    forward_ = std::move(forward);
  }

  // Takes the oldest message, waiting at most timeoutMs; false when none came.
  bool Take(WindowMessage* message, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return !messages_.empty(); })) {
      return false;
    }
    *message = messages_.front();
    messages_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WindowMessage> messages_;
  std::function<void(const WindowMessage&)> forward_;
};

}  // namespace updater
