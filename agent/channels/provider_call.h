// One HTTP(S) exchange with a provider, in the shape every sender uses, and
// the exchange log lines they share. Not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/net/http_client.h"
#include "agent/net/kept_connections.h"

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
  // The run's open connections: the exchange goes over the one kept for
  // its server, and leaves its own there. Null: a connection of its own,
  // closed at the end.
  HttpKeptConnections* kept = nullptr;
};

struct Outcome {
  int result = 0;   // HttpPerform's result
  int status = 10;  // HTTP status; 10 when none was read
  char requestText[kRequestTextSize] = {};  // the request head as sent
  char errorText[kHttpErrorTextSize] = {};  // the client's "code,message" after a failure
};

// Performs the exchange (HttpRequestInit with 90000, HttpPerform or the kept
// connections' Perform, HttpClose),
// checking the server's certificate unless the setting g_nTlsVerify is 0.
// Afterwards the answer's body (result > 0) starts at call.buffer and is
// zero-terminated there, cut to the buffer; after no body or a failure the
// buffer holds an empty text. A head area that would not lie inside the
// buffer is moved to its start, so the client never writes past its end.
Outcome Perform(const Call& call);

// The log entries of a delivery's exchanges, held back until the delivery
// has marked its row sent: the provider's acceptance and the row's UPDATE
// are then as close as they can be, and a process killed between them
// (which sends the message again) has the fewest chances. Written at the
// latest when the object goes away.
class DeferredLog {
 public:
  DeferredLog() = default;
  DeferredLog(const DeferredLog&) = delete;
  DeferredLog& operator=(const DeferredLog&) = delete;
  ~DeferredLog() { Flush(); }
  void Add(const char* text, const char* tag, bool withTime);
  // Writes what was added, in order, and forgets it.
  void Flush();

 private:
  struct Entry {
    std::string text;
    const char* tag;  // one of the senders' literal tags
    bool withTime;
  };
  std::vector<Entry> entries_;
};

// Writes one exchange log entry now, or adds it to deferred when given.
void LogEntry(DeferredLog* deferred, const char* text, const char* tag, bool withTime = true);

// Writes one text of an exchange under tag, now or (deferred given) once the
// delivery has marked its row. The values of the parameters named in
// secrets are shortened (channel_text::MaskSecrets) unless the operator
// asked for the exchanges whole (g_nRawExchangeLog).
void LogExchange(DeferredLog* deferred, const char* text, const char* tag,
                 const std::vector<std::string>& secrets, bool withTime = true);

}  // namespace provider_call
