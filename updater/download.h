// One download from the vendor's update server: a plain HTTP/1.0 GET whose
// body lands in the program's download buffer, with the redirects, the error
// codes and the progress reports the window relies on. DownloadThread runs it
// on a thread of its own; the head parsers are separate so that tests and
// fuzz targets reach them without sockets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/network.h"
#include "updater/message_queue.h"

namespace updater {

// Size of the download buffer: the largest body accepted.
inline constexpr std::size_t kDownloadBufferSize = 24000000;
// A response head is read into a zeroed region of this size; a longer head
// ends there.
inline constexpr std::size_t kHeadRegionSize = 8000;
// The redirect that fails: the 20th of the process.
inline constexpr int kRedirectLimit = 20;

// Download phases: what is being fetched (3 to 8: a component of that kind).
inline constexpr int kPhaseListFile = 0;
inline constexpr int kPhaseDbScript = 1;
inline constexpr int kPhaseWebScript = 2;

// Result codes of a download, as the window shows them.
enum DownloadCode : int {
  kDownloadOk = 0,
  kDownloadNoSocket = 1,
  kDownloadNoHost = 2,
  kDownloadNoSendTimeout = 3,
  kDownloadNoReceiveTimeout = 4,
  kDownloadNoNonBlocking = 5,
  kDownloadNoConnection = 6,  // also: the TLS handshake or the certificate check failed
  kDownloadNoBlocking = 7,
  kDownloadBadRedirect = 8,
  kDownloadNoLength = 9,
  kDownloadLengthBelowOne = 10,
};

// Redirects followed by this process, never reset; touched only by the
// download thread (one at a time).
extern std::atomic<int> g_nRedirectCount;

// An update server address: "host" or "host:port" (port 80 by default), or
// "https://host[:port]" (port 443): then every exchange runs over TLS with
// the server's certificate checked against the system's trust store and the
// host name, and a redirect must stay on https.
struct ServerAddress {
  std::string host;  // at most 63 characters
  std::uint16_t port = 80;
  bool tls = false;
};
bool ParseServerAddress(std::string_view text, ServerAddress* address);

struct DownloadTimeouts {
  int sendMs = 300000;
  int receiveMs = 900000;
  int connectMs = 60000;
};

// Lets the window cut a running exchange short when it closes: the exchange
// registers its connected socket here, and Cancel shuts it down, so a receive
// that would wait for minutes ends at once. Thread-safe.
class DownloadCancel {
 public:
  void Register(int fd);
  void Unregister();
  // Shuts the registered socket down (if any); later exchanges of the same
  // job end before they connect.
  void Cancel(platform::Network* network);
  bool cancelled() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool cancelled_ = false;
};

// The one job of the download thread, owned by the window. The thread writes
// length, received, done and the buffer only while it runs; the window reads
// them after the done message.
struct DownloadJob {
  ServerAddress server;
  std::string path;    // request path, from "/"
  std::string target;  // shown as the file in progress
  char* buffer = nullptr;
  std::size_t capacity = kDownloadBufferSize;
  int length = 0;    // Content-Length announced
  int received = 0;  // body bytes in buffer
  int done = 0;      // -1 while running, 0 after a complete exchange
  int phase = kPhaseListFile;
  // Why the exchange failed, when the code alone does not say it (a TLS
  // handshake or a refused certificate); empty otherwise.
  std::string error;
  DownloadTimeouts timeouts;
  DownloadCancel* cancel = nullptr;  // optional
};

// Called with the bytes received so far and the message's second value
// (1 during a component's body, 0 for the first report of a body).
using ProgressReport = std::function<void(int received, int component)>;

// Runs the exchange (following redirects) and returns its code. Progress is
// reported as the window expects: 0 when the body starts, then in component
// phases after every 512th byte and once more when the length is reached.
int RunDownload(platform::Network* network, DownloadJob* job, const ProgressReport& progress);

// The download thread's body: runs the exchange and posts its progress and,
// always last, WM_DOWNLOAD_DONE with the code to the window's queue.
void DownloadThread(platform::Network* network, DownloadJob* job, MessageQueue* queue);

// --- response head parsing ---
// Where a head that starts at data ends: the index after the line feed that
// follows the previous one (or the start) by fewer than 5 bytes; npos when
// it has not ended within data.
std::size_t FindHeadEnd(std::string_view data);
// The status: the decimal number from the head's tenth character on.
int ResponseStatus(std::string_view head);
// The number after "Content-Length:" (any case): from the first digit that
// follows it. False when the header is absent.
bool FindContentLength(std::string_view head, int* length);
struct RedirectTarget {
  std::string host;
  std::uint16_t port = 80;
  std::string path;
};
// The "http://" target of a redirect's Location (with tls: the "https://"
// one, port 443 by default); false when it has none usable (absent, the other
// scheme, relative, no path, a bad port or host).
bool ParseLocation(std::string_view head, RedirectTarget* target, bool tls = false);

}  // namespace updater
