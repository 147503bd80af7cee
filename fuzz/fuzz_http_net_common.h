// A zero-filled client record whose buffer and head area are exact heap
// blocks, so that the address sanitizer sees any write past them.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "agent/net/http_client.h"

struct FuzzRecord {
  explicit FuzzRecord(int bufferSize) : buffer(new char[bufferSize]()) {
    std::memset(&r, 0, sizeof r);
    r.buffer = buffer.get();
    r.bufferSize = bufferSize;
    r.headArea = r.buffer;
    r.host = "fuzz.example";
    r.port = 8080;
    r.target = "/";
    r.keepAlive = 1;
  }
  // Places text, cut to the buffer, as the head text.
  void SetHead(std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), r.bufferSize - 1);
    std::memcpy(r.buffer, text.data(), n);
    r.buffer[n] = '\0';
  }
  std::unique_ptr<char[]> buffer;
  HttpRequest r;
};
