// What the HTTP client's files share: the byte stream a transport reads and
// writes (plain socket or TLS), the response reader over it, error texts and
// the release of a connection kept in the record.
#pragma once

#include <cstddef>
#include <string_view>

#include "agent/net/http_client.h"
#include "agent/net/stream.h"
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

// The common start of the plain and TLS socket transports: the buffer size
// check, the request head, and the timed connection. 0, or the client's code
// for the step that failed (with its errorText).
int HttpOpenConnection(HttpRequest* request, platform::Network* network, platform::UniqueFd* fd);

// Releases the TLS session and context of the record, when there are any
// (TLS shutdown first). Lives in the TLS file.
void ReleaseTls(HttpRequest* request);

}  // namespace http_internal
