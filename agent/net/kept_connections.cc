/*
 * Reuses connections from one exchange to the next. Perform asks TakeInto for a kept connection to
 * the same server, runs the exchange on it, and falls back to HttpPerform on a new connection when
 * the request was not sent. Afterwards it either moves the record's connection into kept_ through
 * Keep or closes it. Expired entries are closed only when TakeInto walks the list, or by CloseAll.
 */
#include "agent/net/kept_connections.h"

#include <cstring>

#include "agent/net/http_internal.h"
#include "platform/env.h"
#include "platform/network.h"

namespace {

// A record without a host never matches. tlsNoVerify is part of the match, so an unverified
// connection never serves a verified request.
bool SameServer(const HttpRequest& request, const std::string& host, int port, int useTls,
                int tlsNoVerify) {
  return request.host != nullptr && host == request.host && port == request.port &&
         useTls == request.useTls && tlsNoVerify == request.tlsNoVerify;
}

}  // namespace

int HttpKeptConnections::Perform(HttpRequest* request) {
  return Perform(request, platform::Network::Default());
}

int HttpKeptConnections::Perform(HttpRequest* request, platform::Network* network) {
  // An absolute target goes to the URL fetcher, which keeps nothing.
  const bool keepable = request->host != nullptr && request->target != nullptr &&
                        std::strncmp(request->target, "http", 4) != 0;
  int result = 0;
  bool done = false;
  if (keepable && TakeInto(request, network, platform::Env::Default()->TickCount())) {
    bool notSent = false;
    result = http_internal::HttpPerformOnConnection(request, network, &notSent);
    // The server had ended the connection (an idle limit of its own) and the
    // request was not sent there: a new connection takes it.
    done = !notSent;
  }
  // Reached when nothing was kept for this server or the kept one had ended; HttpPerform may leave
  // its new socket in the record.
  if (!done) result = HttpPerform(request, network);
  const std::uint64_t now = platform::Env::Default()->TickCount();
  // Kept only when the exchange left a socket in the record, succeeded, and the status is below
  // 500; a 503 answer closes it.
  if (keepable && request->socket != 0 && result >= 0 && request->status < 500) {
    Keep(request, now);
  } else {
    http_internal::CloseConnection(request, network);
  }
  return result;
}

bool HttpKeptConnections::TakeInto(HttpRequest* request, platform::Network* network,
                                   std::uint64_t nowMs) {
  bool found = false;
  for (auto it = kept_.begin(); it != kept_.end();) {
    // Unsigned difference: lastUseMs 1000, now 31000 and idleMs 30000 gives 30000 >= 30000, so the
    // entry has expired.
    const bool expired = nowMs - it->lastUseMs >= static_cast<std::uint64_t>(it->idleMs);
    const bool match =
        !found && !expired && SameServer(*request, it->host, it->port, it->useTls, it->tlsNoVerify);
    if (!expired && !match) {
      ++it;
      continue;
    }
    if (match) {
      request->socket = it->socket;
      request->sslContext = it->sslContext;
      request->ssl = it->ssl;
      found = true;
    } else {
      Close(*it, network);
    }
    // Both the taken entry and every expired one leave the list.
    it = kept_.erase(it);
  }
  return found;
}

void HttpKeptConnections::Keep(HttpRequest* request, std::uint64_t nowMs) {
  Kept kept;
  kept.host = request->host;
  kept.port = request->port;
  kept.useTls = request->useTls;
  kept.tlsNoVerify = request->tlsNoVerify;
  kept.socket = request->socket;
  kept.sslContext = request->sslContext;
  kept.ssl = request->ssl;
  kept.lastUseMs = nowMs;
  kept.idleMs = request->keepAliveIdleMs;
  // The connection now belongs to kept_, not to the record.
  request->socket = 0;
  request->sslContext = nullptr;
  request->ssl = nullptr;
  kept_.push_back(std::move(kept));
}

void HttpKeptConnections::Close(const Kept& kept, platform::Network* network) {
  HttpRequest holder{};
  holder.socket = kept.socket;
  holder.sslContext = kept.sslContext;
  holder.ssl = kept.ssl;
  http_internal::CloseConnection(&holder, network);
}

void HttpKeptConnections::CloseAll() {
  // Closes with the default network even when Perform was given another.
  for (const Kept& kept : kept_) Close(kept, platform::Network::Default());
  kept_.clear();
}
