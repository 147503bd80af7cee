// One HTTP(S) exchange with a provider, in the shape every sender uses, and
// the exchange log lines they share. Not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/net/http_client.h"

namespace provider_call {

// Capacity of the request head kept for the log.
inline constexpr std::size_t kRequestTextSize = kHttpDefaultRequestTextSize;
// Size of the separate area the response head is read into.
inline constexpr int kHeadAreaSize = 32000;

struct Call {
  Call(const char* host_, int port_, bool tls_, const char* target_, const char* body_,
       char* buffer_, std::size_t size_)
      : host(host_), port(port_), tls(tls_), target(target_), body(body_), buffer(buffer_),
        size(size_) {}

  const char* host = "";
  int port = 0;
  bool tls = false;
  const char* target = "";
  const char* body = nullptr;  // null: a GET
  char* buffer = nullptr;      // response buffer
  std::size_t size = 0;
  std::size_t headOffset = 0;  // where in buffer the response head is read
  int sendTimeoutMs = 10000;
  int receiveTimeoutMs = 10000;
  int connectTimeoutSec = 5;
  bool accept400 = false;
  const char* acceptLine = nullptr;   // null: the client's default Accept line
  const char* contentType = nullptr;  // null: form encoding
};

struct Outcome {
  int result = 0;   // HttpPerform's result
  int status = 10;  // HTTP status; 10 when none was read
  char requestText[kRequestTextSize] = {};  // the request head as sent
  char errorText[kHttpErrorTextSize] = {};  // the client's "code,message" after a failure
};

// Performs the exchange (HttpRequestInit with 90000, HttpPerform, HttpClose),
// checking the server's certificate unless the setting g_nTlsVerify is 0.
// Afterwards the answer's body (result > 0) starts at call.buffer and is
// zero-terminated there, cut to the buffer; after no body or a failure the
// buffer holds an empty text. A head area that would not lie inside the
// buffer is moved to its start, so the client never writes past its end.
Outcome Perform(const Call& call);

}  // namespace provider_call
