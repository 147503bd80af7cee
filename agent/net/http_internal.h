// What the HTTP client's files share: the byte stream a transport reads and
// writes (plain socket or TLS), the response reader over it, error texts and
// the release of a connection kept in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/net/http_client.h"
#include "agent/net/stream.h"
#include "platform/network.h"
#include "platform/unique_fd.h"

namespace http_internal {

using http_net::HttpStream;
using http_net::SocketStream;

// Reads the response (head, body, decoding) from stream into the record's
// buffers. *keep is set to true when the connection may stay in the record
// (keepAlive and reusable), false when the caller must close it. Returns the
// exchange's result.
int HttpReadBody(HttpRequest* request, HttpStream* stream, bool* keep);

// Writes "code,message" into errorText; a message over 500 characters is cut to
// 400 and followed by "...". An empty message leaves "code,".
void SetHttpError(HttpRequest* request, int code, std::string_view message);
// The same for the two messages that name the host: "DNS(%s) fail!" and
// "connect(%s) timeout!".
void SetHttpHostError(HttpRequest* request, int code, const char* prefix, const char* suffix);

// Sends the head built in requestText (or buffer) and then the body.
bool SendRequest(HttpRequest* request, HttpStream* stream);
// The head text HttpBuildRequestHead left for sending.
const char* RequestHead(const HttpRequest* request);

// The record's host, port and time-outs as the timed connect takes them.
platform::TimedConnectOptions ConnectOptions(const HttpRequest* request);

// The common start of the plain and TLS socket transports: the buffer size
// check, the request head, and the timed connection. 0, or the client's code
// for the step that failed (with its errorText).
int HttpOpenConnection(HttpRequest* request, platform::Network* network, platform::UniqueFd* fd);

// The whole exchange's deadline, as a tick count in milliseconds, for an
// exchange that starts at startMs: the connect wait plus twice the receive
// time-out. A server that answers at all needs one receive time-out of
// silence at most before its answer begins and another for the answer to
// come in; the receive time-out alone, counted per receive, let a server
// that drips its answer byte by byte hold the worker as long as it liked.
std::uint64_t ExchangeDeadline(const HttpRequest* request, std::uint64_t startMs);

// A stream whose receives end at the exchange's deadline as they end at the
// receive time-out: before each receive the socket's receive time-out is cut
// to the time left, and a receive once the deadline has passed fails.
class DeadlineStream final : public HttpStream {
 public:
  DeadlineStream(HttpStream* inner, platform::Network* network, int fd, int receiveTimeoutMs,
                 std::uint64_t deadlineMs)
      : inner_(inner), network_(network), fd_(fd), receiveTimeoutMs_(receiveTimeoutMs),
        currentMs_(receiveTimeoutMs), deadlineMs_(deadlineMs) {}
  long Receive(char* data, std::size_t size) override;
  bool Write(const char* data, std::size_t size, bool more) override {
    return inner_->Write(data, size, more);
  }

 private:
  HttpStream* inner_;
  platform::Network* network_;
  int fd_;
  int receiveTimeoutMs_;
  int currentMs_;  // the receive time-out the socket has now
  std::uint64_t deadlineMs_;
};

// Releases the TLS session and context of the record, when there are any
// (TLS shutdown first). Lives in the TLS file.
void ReleaseTls(HttpRequest* request);

// Releases the connection the record holds, if any: TLS session and context,
// then the socket (shut down and closed). keepAlive and reusable stay.
void CloseConnection(HttpRequest* request, platform::Network* network);

// The TLS session of a kept connection as a stream (not owned).
std::unique_ptr<HttpStream> SessionStream(ssl_st* ssl);

// One exchange on the connection the record already holds (socket, and
// ssl for TLS), which an earlier exchange with the same server left open.
// Results as HttpPerform's; the connection stays in the record when the
// answer allows it, else it is closed. A connection the server has ended
// meanwhile is closed before anything is sent, and *notSent set: the request
// may then go over a new connection. Once a request has been sent, a failure
// is the exchange's, as on a new connection (the provider may have taken it).
int HttpPerformOnConnection(HttpRequest* request, platform::Network* network, bool* notSent);

}  // namespace http_internal
