// Connections kept open from one exchange to the next, for a caller that
// talks to the same servers many times in a row (a send run): the first
// exchange with a host pays for the connection and the TLS handshake, the
// later ones for their request only. The request bytes and the answers are
// those of single exchanges; only the number of connections changes.
//
//   HttpKeptConnections kept;          // one per run, on the run's thread
//   ... fill the record, HttpRequestInit(&r, 90000) ...
//   const int result = kept.Perform(&r);
//   HttpClose(&r);                     // the record holds nothing by then
//   ...
//   kept.CloseAll();                   // or let it go out of scope
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/net/http_client.h"

class HttpKeptConnections {
 public:
  HttpKeptConnections() = default;
  HttpKeptConnections(const HttpKeptConnections&) = delete;
  HttpKeptConnections& operator=(const HttpKeptConnections&) = delete;
  ~HttpKeptConnections() { CloseAll(); }

  // Performs the record's exchange as HttpPerform does, on the connection
  // kept for the same host, port and transport when there is one that has
  // been idle less than the record's keepAliveIdleMs, else on a new one. A
  // kept connection that the server has ended meanwhile (its end is waiting
  // to be read) is closed before the request is sent, which then goes over a
  // new connection; a request once sent is never sent again (a failure after
  // it is the exchange's, as on a new connection). Afterwards the record holds no connection:
  // one the server lets stay (keep-alive, no "Connection: close") is kept
  // here; after a failed exchange or a 5xx answer it is closed.
  int Perform(HttpRequest* request);
  int Perform(HttpRequest* request, platform::Network* network);

  // Closes every kept connection (TLS shutdown, socket closed).
  void CloseAll();

 private:
  struct Kept {
    std::string host;
    int port = 0;
    int useTls = 0;
    int tlsNoVerify = 0;
    int socket = 0;
    ssl_ctx_st* sslContext = nullptr;
    ssl_st* ssl = nullptr;
    std::uint64_t lastUseMs = 0;
    int idleMs = 0;
  };

  // Moves the connection kept for the record's server into the record, when
  // there is one still inside its idle limit; closes those past it.
  bool TakeInto(HttpRequest* request, platform::Network* network, std::uint64_t nowMs);
  void Keep(HttpRequest* request, std::uint64_t nowMs);
  static void Close(const Kept& kept, platform::Network* network);

  std::vector<Kept> kept_;
};
