// The two TLS transports over OpenSSL: a session on the client's own timed
// socket, and an SSL BIO chain that sends the server name (over a timed
// connection too). The only file of the client that includes OpenSSL.
//
// Both verify the server: its certificate chain against the system's trust
// store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and
// its name against the host asked for. A record with tlsNoVerify set skips
// both checks, for a gateway the operator knows to use a self-signed
// certificate.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/net/http_client.h"
#include "agent/net/http_internal.h"
#include "platform/env.h"
#include "platform/network.h"
#include "platform/trust_anchors.h"

namespace {

using http_internal::SetHttpError;

constexpr const char kBioCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
constexpr int kTlsModeNone = 2;
constexpr int kTlsModeSsl3 = 3;
constexpr int kTlsModeTls1 = 4;
constexpr int kTlsModeTls12 = 5;

// A receive that ran into the socket's receive time-out: OpenSSL reports it
// as "try again", but on a blocking socket it is the end of the read step.
bool TimedOut() { return errno == EAGAIN || errno == EWOULDBLOCK; }

class SslStream final : public http_net::HttpStream {
 public:
  explicit SslStream(SSL* ssl) : ssl_(ssl) {}
  long Receive(char* data, std::size_t size) override {
    for (;;) {
      ERR_clear_error();
      errno = 0;
      const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
      if (n > 0 || n == 0) return n;
      if (SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ && !TimedOut()) continue;
      return -1;
    }
  }
  // A head followed at once by its body goes out as one record: two small
  // records would make the second wait in the socket (Nagle) for the
  // server's acknowledgement of the first, a round trip or a delayed ACK.
  bool Write(const char* data, std::size_t size, bool more) override {
    if (more || !held_.empty()) {
      held_.append(data, size);
      if (more) return true;
      data = held_.data();
      size = held_.size();
    }
    ERR_clear_error();
    const bool written = size == 0 || SSL_write(ssl_, data, static_cast<int>(size)) > 0;
    held_.clear();
    return written;
  }

 private:
  SSL* ssl_;
  std::string held_;  // bytes of a write announced to be followed by more
};

class BioStream final : public http_net::HttpStream {
 public:
  explicit BioStream(BIO* chain) : chain_(chain) {}
  long Receive(char* data, std::size_t size) override {
    for (;;) {
      ERR_clear_error();
      errno = 0;
      const int n = BIO_read(chain_, data, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
      if (n > 0) return n;
      if (BIO_should_retry(chain_) && !TimedOut()) continue;
      return n;
    }
  }
  bool Write(const char* data, std::size_t size, bool) override {
    ERR_clear_error();
    return size == 0 || BIO_write(chain_, data, static_cast<int>(size)) > 0;
  }

 private:
  BIO* chain_;
};

// Asks the session to check the server's certificate for host: a DNS name or
// an address literal.
bool ExpectServer(SSL* ssl, const char* host) {
  if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(host)) {  // an IPv4 or IPv6 literal
    ASN1_OCTET_STRING_free(address);
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  }
  return SSL_set1_host(ssl, host) == 1;
}

// Which trust store the environment names: OpenSSL's default paths, or the
// places SSL_CERT_FILE and SSL_CERT_DIR give instead.
std::string TrustStoreKey() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  return std::string(file ? file : "") + '\n' + (dir ? dir : "");
}

// The system's trust store, read once: parsing the bundle of every authority
// for each exchange would cost more than the handshake. It is read again when
// SSL_CERT_FILE or SSL_CERT_DIR name other places.
class TrustStore {
 public:
  // The store for the current environment, with a reference for the caller;
  // null when it cannot be built.
  static X509_STORE* Get() {
    static TrustStore* shared = new TrustStore;
    return shared->Current();
  }

 private:
  X509_STORE* Current() {
    const std::string key = TrustStoreKey();
    std::lock_guard<std::mutex> guard(lock_);
    if (!store_ || key != key_) {
      X509_STORE* fresh = X509_STORE_new();
      if (!fresh) return nullptr;
      X509_STORE_set_default_paths(fresh);
      // The system's own store where OpenSSL does not read it (Windows).
      for (const std::string& der : platform::SystemTrustAnchors()) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
          X509_STORE_add_cert(fresh, cert);
          X509_free(cert);
        }
      }
      ERR_clear_error();  // a missing folder of the default paths is no error here
      if (store_) X509_STORE_free(store_);
      store_ = fresh;
      key_ = key;
    }
    X509_STORE_up_ref(store_);
    return store_;
  }

  std::mutex lock_;
  X509_STORE* store_ = nullptr;
  std::string key_;
};

void RequireVerification(SSL_CTX* context) {
  if (X509_STORE* store = TrustStore::Get()) {
    SSL_CTX_set_cert_store(context, store);  // the context takes the reference
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
}

// The socket transport's context for tlsMode; null when the mode has none or
// this OpenSSL cannot speak the protocol version it asks for.
SSL_CTX* NewSocketContext(int tlsMode) {
  if (tlsMode == kTlsModeNone) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  int version = 0;
  if (tlsMode == kTlsModeSsl3) version = SSL3_VERSION;
  if (tlsMode == kTlsModeTls1) version = TLS1_VERSION;
  if (tlsMode == kTlsModeTls12) version = TLS1_2_VERSION;
  if (version != 0 && (SSL_CTX_set_min_proto_version(context, version) != 1 ||
                       SSL_CTX_set_max_proto_version(context, version) != 1 ||
                       SSL_CTX_get_min_proto_version(context) != version)) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

int HandshakeCode(int sslError) {
  switch (sslError) {
    case SSL_ERROR_NONE: return kTlsHandshakeNone;
    case SSL_ERROR_SSL: return kTlsProtocol;
    case SSL_ERROR_WANT_READ: return kTlsWantRead;
    case SSL_ERROR_WANT_WRITE: return kTlsWantWrite;
    case SSL_ERROR_WANT_X509_LOOKUP: return kTlsWantX509Lookup;
    case SSL_ERROR_SYSCALL: return kTlsSyscall;
    case SSL_ERROR_ZERO_RETURN: return kTlsZeroReturn;
    case SSL_ERROR_WANT_CONNECT: return kTlsWantConnect;
    case SSL_ERROR_WANT_ACCEPT: return kTlsWantAccept;
    default: return kTlsOther;
  }
}

// The reason a handshake failed in words: the certificate check's verdict
// when that was it, else OpenSSL's first error.
std::string HandshakeReason(SSL* ssl) {
  const long verdict = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verdict != X509_V_OK) {
    return std::string(" certificate verify failed: ") + X509_verify_cert_error_string(verdict);
  }
  const unsigned long error = ERR_peek_error();
  if (error == 0) return {};
  char words[256];
  ERR_error_string_n(error, words, sizeof words);
  return std::string(" ") + words;
}

// Sessions of earlier connections, by server (host, port and whether it was
// verified, against which trust store: a resumed session is not checked
// again, so one verified against authorities no longer trusted is not
// used), so that a new connection to the same server resumes one and
// spares a round trip of the handshake and the server's certificate work.
// A session is handed out once (a TLS 1.3 ticket is meant for one use; the
// server sends new ones on the resumed connection); a TLS 1.2 session stays
// until a newer one replaces it.
class SessionCache {
 public:
  static SessionCache& Get() {
    static SessionCache* shared = new SessionCache;
    return *shared;
  }

  // Gives the session a new connection to key may resume (a reference for
  // the caller), or null.
  SSL_SESSION* Take(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key != key) continue;
      SSL_SESSION* session = it->session;
      if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
        entries_.erase(it);
      } else {
        SSL_SESSION_up_ref(session);
      }
      return session;
    }
    return nullptr;
  }

  // Takes over the caller's reference.
  void Put(const std::string& key, SSL_SESSION* session) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& entry : entries_) {
      if (entry.key != key) continue;
      SSL_SESSION_free(entry.session);
      entry.session = session;
      return;
    }
    if (entries_.size() >= kMaxServers) {
      SSL_SESSION_free(entries_.front().session);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({key, session});
  }

 private:
  static constexpr std::size_t kMaxServers = 16;
  struct Entry {
    std::string key;
    SSL_SESSION* session;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
};

void FreeSessionKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(key);
}

// Where a session keeps the cache key of its server.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSessionKey);
  return index;
}

// OpenSSL's report of a new session (after the handshake, or a TLS 1.3
// ticket arriving later): kept for the next connection to the server.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  if (key == nullptr || !SSL_SESSION_is_resumable(session)) return 0;
  SessionCache::Get().Put(*key, session);
  return 1;  // the cache holds the reference now
}

// Lets the session resume an earlier one with the record's server and keep
// its own for later connections.
void ResumeSessions(SSL_CTX* context, SSL* ssl, const HttpRequest* request) {
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, OnNewSession);
  auto key = std::make_unique<std::string>(std::string(request->host) + ':' +
                                           std::to_string(request->port) +
                                           (request->tlsNoVerify ? ":unverified\n"
                                                                 : ":verified\n" + TrustStoreKey()));
  if (SSL_SESSION* earlier = SessionCache::Get().Take(*key)) {
    SSL_set_session(ssl, earlier);
    SSL_SESSION_free(earlier);
  }
  if (SSL_set_ex_data(ssl, SessionKeyIndex(), key.get()) == 1) key.release();
}

void ReleaseConnection(HttpRequest* request, platform::UniqueFd* fd, platform::Network* network) {
  http_internal::ReleaseTls(request);
  if (fd->valid()) network->Shutdown(fd->get());
  fd->Reset();
}

struct ChainOwner {
  BIO* chain = nullptr;
  SSL_CTX* context = nullptr;
  ~ChainOwner() {
    if (chain) BIO_free_all(chain);
    if (context) SSL_CTX_free(context);
  }
};

}  // namespace

namespace http_internal {

void ReleaseTls(HttpRequest* request) {
  if (request->ssl) {
    ERR_clear_error();
    SSL_shutdown(request->ssl);
    SSL_free(request->ssl);
    request->ssl = nullptr;
  }
  if (request->sslContext) {
    SSL_CTX_free(request->sslContext);
    request->sslContext = nullptr;
  }
  ERR_clear_error();
}

std::unique_ptr<HttpStream> SessionStream(ssl_st* ssl) { return std::make_unique<SslStream>(ssl); }

}  // namespace http_internal

int HttpsSendSocket(HttpRequest* request, platform::Network* network) {
  const std::uint64_t deadline =
      http_internal::ExchangeDeadline(request, platform::Env::Default()->TickCount());
  platform::UniqueFd fd;
  if (const int failed = http_internal::HttpOpenConnection(request, network, &fd)) return failed;

  ERR_clear_error();
  request->sslContext = NewSocketContext(request->tlsMode);
  if (!request->sslContext) {
    SetHttpError(request, kHttpUnzipError, "");
    ReleaseConnection(request, &fd, network);
    return kHttpUnzipError;
  }
  if (!request->tlsNoVerify) RequireVerification(request->sslContext);
  request->ssl = SSL_new(request->sslContext);
  if (!request->ssl) {
    SetHttpError(request, kTlsNoSession, "");
    ReleaseConnection(request, &fd, network);
    return kTlsNoSession;
  }
  SSL_set_fd(request->ssl, fd.get());
  if (!request->tlsNoVerify) ExpectServer(request->ssl, request->host);
  ResumeSessions(request->sslContext, request->ssl, request);
  // No server name here: hosts that need one fail and go to the BIO transport.
  errno = 0;
  const int connected = SSL_connect(request->ssl);
  if (connected <= 0) {
    const int sslError = SSL_get_error(request->ssl, connected);
    const int code = HandshakeCode(sslError);
    if (SSL_get_verify_result(request->ssl) != X509_V_OK) {
      request->tlsHandshakeFailure = kTlsFailureCertificate;
      SetHttpError(request, code, "SSL_connect fail!" + HandshakeReason(request->ssl));
    } else if ((sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_WANT_READ) && TimedOut()) {
      request->tlsHandshakeFailure = kTlsFailureTimeout;
      SetHttpError(request, code, "SSL_connect timeout!");
    } else {
      request->tlsHandshakeFailure = kTlsFailurePeer;
      SetHttpError(request, code, "SSL_connect fail!" + HandshakeReason(request->ssl));
    }
    ReleaseConnection(request, &fd, network);
    return code;
  }

  SslStream session(request->ssl);
  http_internal::DeadlineStream stream(&session, network, fd.get(), request->receiveTimeoutMs,
                                       deadline);
  if (!http_internal::SendRequest(request, &stream)) {
    SetHttpError(request, kTlsWriteFail, "");
    ReleaseConnection(request, &fd, network);
    return kTlsWriteFail;
  }
  bool keep = false;
  const int result = http_internal::HttpReadBody(request, &stream, &keep);
  if (keep) {
    request->socket = fd.Release();
  } else {
    ReleaseConnection(request, &fd, network);
  }
  return result;
}

int HttpsSendBio(HttpRequest* request, platform::Network* network) {
  const std::uint64_t deadline =
      http_internal::ExchangeDeadline(request, platform::Env::Default()->TickCount());
  const int head = HttpBuildRequestHead(request);
  if (head < 0) return head;
  ERR_clear_error();
  const SSL_METHOD* method = TLS_client_method();
  if (!method) {
    SetHttpError(request, kTlsNoMethod, "");
    return kTlsNoMethod;
  }
  // Declared first so that it is closed last, after the chain that uses it.
  platform::UniqueFd fd;
  ChainOwner owner;
  owner.context = SSL_CTX_new(method);
  if (!owner.context) {
    SetHttpError(request, kTlsNoContext, "");
    return kTlsNoContext;
  }
  SSL_CTX_set_options(owner.context, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  if (!request->tlsNoVerify) RequireVerification(owner.context);
  owner.chain = BIO_new_ssl(owner.context, 1);  // the client side
  if (!owner.chain) {
    SetHttpError(request, kTlsNoChain, "BIO_new_ssl_connect fail!");
    return kTlsNoChain;
  }
  SSL* ssl = nullptr;
  BIO_get_ssl(owner.chain, &ssl);
  if (!ssl) {
    SetHttpError(request, kTlsNoChainSession, "");
    return kTlsNoChainSession;
  }
  if (SSL_set_cipher_list(ssl, kBioCipherList) != 1) {
    SetHttpError(request, kTlsBadCipherList, "");
    return kTlsBadCipherList;
  }
  if (SSL_set_tlsext_host_name(ssl, request->host) != 1) {
    SetHttpError(request, kTlsBadServerName, "");
    return kTlsBadServerName;
  }
  if (!request->tlsNoVerify) ExpectServer(ssl, request->host);

  // The connection is the client's own timed one rather than the chain's
  // blocking connect, which waits as long as the system does (over two
  // minutes for a host that drops packets) and knows no time-outs after.
  BIO* socket = nullptr;
  if (platform::OpenTimedConnection(network, http_internal::ConnectOptions(request), &fd) !=
          platform::OpenStep::kDone ||
      (socket = BIO_new_socket(fd.get(), BIO_NOCLOSE)) == nullptr) {
    SetHttpError(request, kTlsConnectFail, "BIO_do_connect fail!");
    return kTlsConnectFail;
  }
  BIO_push(owner.chain, socket);  // the chain owns it from here
  if (BIO_do_handshake(owner.chain) <= 0) {
    const std::string message = "BIO_do_handshake fail!" + HandshakeReason(ssl);
    SetHttpError(request, kTlsHandshakeFail, message);
    return kTlsHandshakeFail;
  }

  BioStream chain(owner.chain);
  http_internal::DeadlineStream stream(&chain, network, fd.get(), request->receiveTimeoutMs,
                                       deadline);
  http_internal::SendRequest(request, &stream);  // a failed write shows in the answer
  bool keep = false;
  return http_internal::HttpReadBody(request, &stream, &keep);  // never kept
}

namespace http_net {
namespace {

// A session it owns, with its context, on a socket it does not own.
class OwnedTlsStream final : public HttpStream {
 public:
  OwnedTlsStream(SSL_CTX* context, SSL* ssl) : context_(context), ssl_(ssl), stream_(ssl) {}
  ~OwnedTlsStream() override {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ERR_clear_error();
  }
  long Receive(char* data, std::size_t size) override { return stream_.Receive(data, size); }
  bool Write(const char* data, std::size_t size, bool more) override {
    return stream_.Write(data, size, more);
  }

 private:
  SSL_CTX* context_;
  SSL* ssl_;
  SslStream stream_;
};

}  // namespace

std::unique_ptr<HttpStream> OpenTlsStream(int fd, std::string_view host, bool verify,
                                          std::string* error) {
  ERR_clear_error();
  const std::string name(host);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    *error = "SSL_CTX_new fail!";
    return nullptr;
  }
  SSL_CTX_set_options(context, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  if (verify) RequireVerification(context);
  SSL* ssl = SSL_new(context);
  if (!ssl) {
    SSL_CTX_free(context);
    *error = "SSL_new fail!";
    return nullptr;
  }
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, name.c_str());
  if (verify) ExpectServer(ssl, name.c_str());
  if (SSL_connect(ssl) != 1) {
    *error = "TLS handshake fail!" + HandshakeReason(ssl);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    return nullptr;
  }
  return std::make_unique<OwnedTlsStream>(context, ssl);
}

}  // namespace http_net

namespace TlsFallbackHosts {
namespace {
struct Entry {
  std::string name;
  std::uint64_t addedMs;
};
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Entry>& Entries() {
  static auto* entries = new std::vector<Entry>;
  return *entries;
}
std::uint64_t Now() { return platform::Env::Default()->TickCount(); }
}  // namespace

bool Contains(std::string_view host, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<Entry>& entries = Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->name != host) continue;
    if (nowMs - it->addedMs < kTlsFallbackHoldMs) return true;
    entries.erase(it);  // its hour is over: the socket transport gets another chance
    return false;
  }
  return false;
}

bool Contains(std::string_view host) { return Contains(host, Now()); }

void Add(std::string_view host, std::uint64_t nowMs) {
  std::unique_lock<std::mutex> guard(Lock(), std::try_to_lock);
  if (!guard.owns_lock()) return;  // a later fallback for the same host adds it
  for (const Entry& entry : Entries()) {
    if (entry.name == host) return;
  }
  Entries().push_back({std::string(host), nowMs});
}

void Add(std::string_view host) { Add(host, Now()); }

}  // namespace TlsFallbackHosts
