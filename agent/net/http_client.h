// The agent's HTTP/1.1 client: one synchronous exchange per HttpRequest, over
// plain TCP or TLS, on the calling thread.
//
// Calling order, as every caller uses it: zero-fill the record; set host,
// port, useTls, target, body, buffer, bufferSize, headArea, headAreaSize, the
// time-outs and the header fields; HttpRequestInit(&r, 90000); HttpPerform;
// HttpClose (also after a failure); then read status, bodyStart and the result.
//
// Results of HttpPerform: above 0 the number of body bytes at bodyStart (after
// gzip or deflate decoding); 0 for no body (see HttpPerform); below 0 one of
// the codes below, with "code,message" in errorText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {
class Network;
}
// OpenSSL's own type names, declared here so that only the TLS file needs
// OpenSSL's headers.
struct ssl_ctx_st;
struct ssl_st;

inline constexpr std::size_t kHttpContentTypeSize = 256;
inline constexpr std::size_t kHttpRedirectHostSize = 96;
inline constexpr std::size_t kHttpErrorTextSize = 512;
// What a caller's requestText holds when requestTextSize is left 0.
inline constexpr int kHttpDefaultRequestTextSize = 1024;
inline constexpr int kHttpMinBufferSize = 4096;

// Error codes of HttpPerform.
enum HttpError : int {
  kHttpNoBuffer = -1,          // buffer, headArea or host missing
  kHttpNoTarget = -3,          // target missing
  kHttpNoSocket = -100,        // socket could not be created
  kHttpBadResponse = -102,     // "HTTP response error!"
  kHttpDnsFail = -103,         // "DNS(%s) fail!"
  kHttpSendTimeout = -120,     // send time-out could not be set
  kHttpReceiveTimeout = -121,  // receive time-out could not be set
  kHttpNonBlocking = -122,     // non-blocking mode could not be set
  kHttpConnectTimeout = -123,  // "connect(%s) timeout!" (also a refused connect)
  kHttpBlocking = -124,        // blocking mode could not be restored
  kHttpNoMemory = -200,        // no memory for the compressed body copy
  kHttpUnzipError = -201,      // "UnzipData Error"; also TLS context creation
  kHttpTooLong = -204,         // declared Content-Length larger than the body space
  kHttpShortBody = -299,       // "dLen != CLen."
  kHttpSmallBuffer = -900,     // bufferSize below 4096
  kHttpHeadTooLong = -901,     // "Request head too long!" (head larger than its buffer)
  // TLS socket transport
  kTlsNoSession = -10,
  kTlsHandshakeNone = -11,
  kTlsWriteFail = -12,
  kTlsZeroReturn = -180,
  kTlsWantRead = -181,
  kTlsWantWrite = -182,
  kTlsWantConnect = -183,
  kTlsWantAccept = -184,
  kTlsWantX509Lookup = -185,
  kTlsSyscall = -186,
  kTlsProtocol = -187,
  kTlsOther = -189,
  // TLS BIO transport
  kTlsNoMethod = -401,
  kTlsNoContext = -402,
  kTlsNoChain = -404,          // "BIO_new_ssl_connect fail!"
  kTlsBadAddress = -405,
  kTlsNoChainSession = -406,
  kTlsBadCipherList = -407,
  kTlsBadServerName = -408,
  kTlsConnectFail = -410,      // "BIO_do_connect fail!"
  kTlsHandshakeFail = -411,    // "BIO_do_handshake fail!"
};

struct HttpRequest {
  int socket;                 // out: open connection, 0 when none
  ssl_ctx_st* sslContext;     // out: TLS context of the open connection
  ssl_st* ssl;                // out: TLS session of the open connection
  double httpVersion;         // printed with "%3.1f"; callers set 1.1
  int acceptCompressed;       // 1: offer gzip and deflate
  int useTls;                 // 1: exchange over TLS
  int keepAlive;              // set by HttpRequestInit
  int port;
  int sendTimeoutMs;
  int receiveTimeoutMs;
  int connectTimeoutSec;
  int bufferSize;             // size of buffer; at least 4096
  int bodyLength;             // out: string length of body
  char* buffer;               // caller's response buffer
  char* cookieText;           // optional Cookie text; trimmed in place
  const char* host;           // host name or dotted address
  const char* target;         // path and query, or an absolute "http..." URL
  const char* body;           // optional NUL-terminated body: makes a POST
  char* requestText;          // optional buffer for the request head (kept for logging)
  std::uint32_t lastUseTick;  // out: tick count when HttpPerform returned
  int keepAliveIdleMs;        // set by HttpRequestInit
  int tlsMode;                // TLS protocol selector; 9 = BIO transport; callers leave 0
  int accept400;              // 1: a 400 answer is read like any other
  int status;                 // out: HTTP status; 10 when no status line was read
  int reusable;               // out: 1 when the connection may be kept
  int contentEncoding;        // out: 0 none, 1 gzip, 2 deflate
  int chunked;                // out: 1 for chunked transfer coding
  char* headArea;             // where the response head is read: buffer, or a separate area
  char* bodyStart;            // out: first body byte
  int contentLength;          // out: declared length (-1 none); at the end the length returned
  int headAreaSize;           // capacity of a separate head area; 0 lets HttpPerform choose
  char contentType[kHttpContentTypeSize];      // out
  int redirectTls;                             // out
  int redirectPort;                            // out
  char redirectHost[kHttpRedirectHostSize];    // out
  char errorText[kHttpErrorTextSize];          // out: "code,message"; or a copied redirect path
  char* redirectPath;                          // out: into errorText or into the head text
  const char* requestContentType;  // body's Content-Type; none: form encoding
  const char* acceptLine;          // whole Accept line with its CR LF; none: the default
  // Capacity of requestText; 0 means kHttpDefaultRequestTextSize, the size
  // the agent's callers give. A head that does not fit is refused, not cut.
  int requestTextSize;
  // 1 turns off the check of the server's certificate chain and host name
  // (an operator's gateway with a self-signed certificate). 0, the zero-filled
  // default, verifies against the system's trust store.
  int tlsNoVerify;
  // out: how the socket transport's handshake failed (kTlsFailure...), which
  // decides whether the BIO transport is tried and the host remembered.
  int tlsHandshakeFailure;
};

// Values of tlsHandshakeFailure.
enum TlsHandshakeFailure : int {
  // The peer closed the handshake or refused it (no server name, no common
  // protocol): the BIO transport may succeed, and the host is remembered.
  kTlsFailurePeer = 0,
  // The server's certificate failed the check: the BIO transport (which
  // sends the server name) is tried once, but the host is not remembered.
  kTlsFailureCertificate = 1,
  // No answer within the receive time-out: neither transport can do better.
  kTlsFailureTimeout = 2,
};

// Sets keepAlive to 1 and keepAliveIdleMs to idleMs.
void HttpRequestInit(HttpRequest* request, int idleMs);
// Performs one exchange; see the header comment for the results.
int HttpPerform(HttpRequest* request);
// The same exchange with the sockets of the given network (tests inject
// failures through a platform::NetworkWrapper).
int HttpPerform(HttpRequest* request, platform::Network* network);
// Releases a connection left in the record (TLS shutdown, socket shutdown and
// close, TLS objects freed), then clears keepAlive and reusable.
void HttpClose(HttpRequest* request);

// --- the steps, for the transports and for tests ---

// Builds the request head into requestText (or buffer) unless requestText
// already holds one; sets bodyLength. Returns the head's length, or
// kHttpHeadTooLong when it does not fit.
int HttpBuildRequestHead(HttpRequest* request);
// Parses the head text at headArea into status, reusable, contentLength,
// contentType, chunked, contentEncoding and the redirect fields.
void HttpParseResponseHead(HttpRequest* request);
// The chunk size of one chunk-size line (at most 6 hexadecimal digits taken
// from the right end; an extension after ';' reads as 0).
int HttpParseChunkSize(std::string_view line);
// Records the Location target of a 3xx head; never follows it.
void HttpParseLocation(HttpRequest* request);
// Raw-inflates a gzip (encoding 1: the 10-byte header skipped) or deflate (2)
// body into out. Returns the decoded length, or -1 when the stream does not
// end inside the input or does not fit in capacity.
int HttpInflateBody(std::string_view body, int encoding, char* out, int capacity);
// Fetches an absolute URL with a GET into buffer; the body length, or 0 on any
// failure. status is not set.
int HttpFetchUrl(HttpRequest* request);
// The plain TCP transport.
int HttpSendPlain(HttpRequest* request, platform::Network* network);
// The TLS transports: over the client's own timed socket, and over an
// OpenSSL connect BIO chain that sends the server name.
int HttpsSendSocket(HttpRequest* request, platform::Network* network);
// Connects with the client's own timed connect (connectTimeoutSec and the
// record's send and receive time-outs apply), then runs the chain over it.
int HttpsSendBio(HttpRequest* request, platform::Network* network);

// Hosts whose TLS handshake over the socket transport failed in a way the BIO
// transport may cure. A host stays for an hour after it was added; then the
// socket transport (with its keep-alive) is tried again, and a host that
// still fails there is added anew. Times are tick counts in milliseconds.
inline constexpr std::uint64_t kTlsFallbackHoldMs = 3600 * 1000;
namespace TlsFallbackHosts {
bool Contains(std::string_view host, std::uint64_t nowMs);
bool Contains(std::string_view host);  // at the current tick count
// Adds host unless present; gives up at once when another thread holds the list.
void Add(std::string_view host, std::uint64_t nowMs);
void Add(std::string_view host);
}  // namespace TlsFallbackHosts
