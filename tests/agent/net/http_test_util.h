// A client record set up the way the agent's callers set it, with its buffer
// inside a larger block whose guard bytes show any write past the end.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/net/http_client.h"

class Exchange {
 public:
  static constexpr int kGuard = 256;

  Exchange(const char* host, int port, int bufferSize = 8192) : storage_(bufferSize + 2 * kGuard, '\xA5') {
    std::memset(&r, 0, sizeof r);
    std::memset(requestText_, 0, sizeof requestText_);
    r.host = host;
    r.port = port;
    r.target = "/path?q=1";
    r.buffer = storage_.data() + kGuard;
    r.bufferSize = bufferSize;
    r.headArea = r.buffer;
    r.httpVersion = 1.1;
    r.sendTimeoutMs = 5000;
    r.receiveTimeoutMs = 5000;
    r.connectTimeoutSec = 5;
    r.requestText = requestText_;
    HttpRequestInit(&r, 90000);
  }
  ~Exchange() { HttpClose(&r); }

  // A separate head area inside the buffer, as the SMS callers place it.
  void SeparateHeadArea(int offset, int size) {
    r.headArea = r.buffer + offset;
    r.headAreaSize = size;
  }
  std::string Body() const { return r.bodyStart ? std::string(r.bodyStart) : std::string(); }
  std::string Head() const { return requestText_; }
  // True when nothing was written in front of or behind the buffer.
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (storage_[i] != '\xA5' || storage_[storage_.size() - 1 - i] != '\xA5') return false;
    }
    return true;
  }

  HttpRequest r;

 private:
  std::vector<char> storage_;
  char requestText_[kHttpDefaultRequestTextSize];
};

// text as a raw deflate stream (no zlib or gzip wrapper).
inline std::string RawDeflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string raw(deflateBound(&z, text.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(raw.data());
  z.avail_out = static_cast<uInt>(raw.size());
  deflate(&z, Z_FINISH);
  raw.resize(z.total_out);
  deflateEnd(&z);
  return raw;
}
