// Dispatch of one exchange, the plain TCP transport and the release of a
// connection kept in the record.
#include "agent/net/http_client.h"

#include <cstring>

#include "agent/net/http_internal.h"
#include "platform/env.h"
#include "platform/network.h"

namespace http_net {

long SocketStream::Receive(char* data, std::size_t size) {
  return network_->Receive(fd_, data, size);
}

bool SocketStream::Write(const char* data, std::size_t size, bool more) {
  while (size > 0) {
    const long sent = network_->Send(fd_, data, size, more);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace http_net

namespace http_internal {

std::uint64_t ExchangeDeadline(const HttpRequest* request, std::uint64_t startMs) {
  const std::uint64_t connectMs =
      request->connectTimeoutSec > 0 ? static_cast<std::uint64_t>(request->connectTimeoutSec) * 1000 : 0;
  const std::uint64_t receiveMs =
      request->receiveTimeoutMs > 0 ? static_cast<std::uint64_t>(request->receiveTimeoutMs) : 0;
  return startMs + connectMs + 2 * receiveMs;
}

long DeadlineStream::Receive(char* data, std::size_t size) {
  const std::uint64_t now = platform::Env::Default()->TickCount();
  if (now >= deadlineMs_) return -1;
  const std::uint64_t left = deadlineMs_ - now;
  // 0 would mean no time-out at all to the socket.
  const int wanted = receiveTimeoutMs_ > 0 && left >= static_cast<std::uint64_t>(receiveTimeoutMs_)
                         ? receiveTimeoutMs_
                         : static_cast<int>(left);
  if (wanted != currentMs_ && network_->SetReceiveTimeout(fd_, wanted)) currentMs_ = wanted;
  return inner_->Receive(data, size);
}

bool SendRequest(HttpRequest* request, HttpStream* stream) {
  const char* head = RequestHead(request);
  const bool withBody = request->body && request->bodyLength > 0;
  if (!stream->Write(head, std::strlen(head), withBody)) return false;
  return !withBody || stream->SendAll(request->body, static_cast<std::size_t>(request->bodyLength));
}

}  // namespace http_internal

namespace {

using http_internal::SetHttpError;
using http_internal::SetHttpHostError;

constexpr int kHeadAreaSmall = 8192;
constexpr int kHeadAreaLarge = 65536;
constexpr int kLargeBuffer = 96000;

void CloseSocket(HttpRequest* request, platform::Network* network) {
  if (request->socket == 0) return;
  network->Shutdown(request->socket);
  platform::UniqueFd closing(request->socket);
  request->socket = 0;
}

// The checks and defaults every exchange starts with; 0, or the code that
// refuses the record.
int PrepareRecord(HttpRequest* request) {
  if (!request->buffer || !request->headArea || !request->host) return kHttpNoBuffer;
  if (request->headAreaSize <= 0) {
    request->headAreaSize = request->bufferSize <= kLargeBuffer ? kHeadAreaSmall : kHeadAreaLarge;
    if (request->bufferSize < kHeadAreaSmall) request->headAreaSize = request->bufferSize;
  }
  if (!request->target) return kHttpNoTarget;
  return 0;
}

}  // namespace

namespace http_internal {

void CloseConnection(HttpRequest* request, platform::Network* network) {
  ReleaseTls(request);
  CloseSocket(request, network);
}

int HttpPerformOnConnection(HttpRequest* request, platform::Network* network, bool* notSent) {
  *notSent = false;
  if (const int refused = PrepareRecord(request)) return refused;
  // A server ends a kept connection by its own idle limit: its end (or a
  // TLS close alert) is waiting to be read. The request is then not sent
  // here at all, and goes over a new connection.
  if (network->ReadableNow(request->socket)) {
    CloseConnection(request, network);
    *notSent = true;
    return kHttpBadResponse;
  }
  int result = kHttpSmallBuffer;
  if (request->bufferSize >= kHttpMinBufferSize) result = HttpBuildRequestHead(request);
  if (result < 0) {
    CloseConnection(request, network);
    return result;
  }
  const std::uint64_t deadline = ExchangeDeadline(request, platform::Env::Default()->TickCount());
  const int fd = request->socket;
  // This record's time-outs, which may differ from those of the exchange
  // that opened the connection.
  network->SetSendTimeout(fd, request->sendTimeoutMs);
  network->SetReceiveTimeout(fd, request->receiveTimeoutMs);
  SocketStream socket(network, fd);
  std::unique_ptr<HttpStream> session;
  if (request->ssl != nullptr) session = SessionStream(request->ssl);
  HttpStream* inner = session ? session.get() : &socket;
  DeadlineStream stream(inner, network, fd, request->receiveTimeoutMs, deadline);
  bool keep = false;
  if (!SendRequest(request, &stream)) {
    result = request->ssl != nullptr ? kTlsWriteFail : kHttpBadResponse;
    SetHttpError(request, result, "");
  } else {
    result = HttpReadBody(request, &stream, &keep);
  }
  if (!keep) CloseConnection(request, network);
  request->lastUseTick = static_cast<std::uint32_t>(platform::Env::Default()->TickCount());
  return result;
}

}  // namespace http_internal

namespace http_internal {

platform::TimedConnectOptions ConnectOptions(const HttpRequest* request) {
  platform::TimedConnectOptions options;
  options.host = request->host;
  options.port = static_cast<std::uint16_t>(request->port);
  options.sendTimeoutMs = request->sendTimeoutMs;
  options.receiveTimeoutMs = request->receiveTimeoutMs;
  options.connectTimeoutMs = request->connectTimeoutSec * 1000;
  return options;
}

int HttpOpenConnection(HttpRequest* request, platform::Network* network, platform::UniqueFd* fd) {
  if (request->bufferSize < kHttpMinBufferSize) return kHttpSmallBuffer;
  const int head = HttpBuildRequestHead(request);
  if (head < 0) return head;
  switch (platform::OpenTimedConnection(network, ConnectOptions(request), fd)) {
    case platform::OpenStep::kDone: return 0;
    case platform::OpenStep::kSocket: return kHttpNoSocket;
    case platform::OpenStep::kResolve:
      SetHttpHostError(request, kHttpDnsFail, "DNS(", ") fail!");
      return kHttpDnsFail;
    case platform::OpenStep::kSendTimeout: return kHttpSendTimeout;
    case platform::OpenStep::kReceiveTimeout: return kHttpReceiveTimeout;
    case platform::OpenStep::kNonBlocking: return kHttpNonBlocking;
    case platform::OpenStep::kConnect:
      SetHttpHostError(request, kHttpConnectTimeout, "connect(", ") timeout!");
      return kHttpConnectTimeout;
    case platform::OpenStep::kBlocking: return kHttpBlocking;
  }
  return kHttpNoSocket;
}

}  // namespace http_internal

void HttpRequestInit(HttpRequest* request, int idleMs) {
  request->keepAlive = 1;
  request->keepAliveIdleMs = idleMs;
}

int HttpSendPlain(HttpRequest* request, platform::Network* network) {
  const std::uint64_t deadline =
      http_internal::ExchangeDeadline(request, platform::Env::Default()->TickCount());
  platform::UniqueFd fd;
  if (const int failed = http_internal::HttpOpenConnection(request, network, &fd)) return failed;

  http_internal::SocketStream socket(network, fd.get());
  http_internal::DeadlineStream stream(&socket, network, fd.get(), request->receiveTimeoutMs,
                                       deadline);
  http_internal::SendRequest(request, &stream);  // a failed send shows in the answer
  bool keep = false;
  const int result = http_internal::HttpReadBody(request, &stream, &keep);
  if (keep) {
    request->socket = fd.Release();
  } else {
    network->Shutdown(fd.get());
  }
  return result;
}

int HttpPerform(HttpRequest* request) { return HttpPerform(request, platform::Network::Default()); }

int HttpPerform(HttpRequest* request, platform::Network* network) {
  if (const int refused = PrepareRecord(request)) return refused;
  // A record is meant for one exchange; a connection still held from an
  // earlier one is released rather than lost.
  http_internal::CloseConnection(request, network);

  int result;
  if (std::strncmp(request->target, "http", 4) == 0) {
    result = HttpFetchUrl(request);
  } else if (!request->useTls) {
    result = HttpSendPlain(request, network);
  } else {
    if (request->tlsMode != 9 && TlsFallbackHosts::Contains(request->host)) request->tlsMode = 9;
    result = 0;
    if (request->tlsMode != 9) {
      result = HttpsSendSocket(request, network);
      if ((result == kTlsSyscall || result == kTlsProtocol) &&
          request->tlsHandshakeFailure != kTlsFailureTimeout) {
        request->tlsMode = 9;
        // Only a handshake the server itself broke off sends the host's later
        // exchanges to the BIO transport; a refused certificate is refused
        // there too and says nothing about the transport.
        if (request->tlsHandshakeFailure == kTlsFailurePeer) TlsFallbackHosts::Add(request->host);
      }
    }
    if (request->tlsMode == 9) result = HttpsSendBio(request, network);
  }
  request->lastUseTick = static_cast<std::uint32_t>(platform::Env::Default()->TickCount());
  return result;
}

void HttpClose(HttpRequest* request) {
  http_internal::CloseConnection(request, platform::Network::Default());
  request->keepAlive = 0;
  request->reusable = 0;
}
