/*
 * Performs one HTTP/1.0 GET for a DownloadJob. RunDownload opens a timed connection, wraps it in a
 * plain or TLS stream and sends the request. It reads the response head through BlockReader,
 * treats any non-200 answer as a redirect, and then streams the body into the job's buffer with
 * ReceiveBody. BlockReader keeps the bytes received past the head, so the body read starts exactly
 * where the head ended. DownloadCancel is shared with the window: each connection registers its
 * socket for as long as it lives, and Cancel shuts that socket down under the same mutex.
 * DownloadThread wraps RunDownload and turns its progress callbacks and final code into posted
 * window messages.
 */
#include "updater/download.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "agent/net/stream.h"

namespace updater {

// Shared by every download in the process and never reset, so the limit counts redirects across
// all jobs, not per job.
std::atomic<int> g_nRedirectCount{0};

namespace {

constexpr std::size_t kHostSize = 64;  // the job's host field: 63 characters
// Size of each receive while the head is read; bytes past the head stay in BlockReader for the
// body.
constexpr std::size_t kReadBlock = 64 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII letters only; returns the first match at or after from, or npos.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from the start of text as an int, saturated.
int DigitsValue(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    // Capping at the largest 32-bit int keeps a long digit run from overflowing: "99999999999"
    // gives 2147483647, and "12a" gives 12.
    value = std::min<long long>(value * 10 + (c - '0'), 0x7FFFFFFF);
  }
  return static_cast<int>(value);
}

bool ValidHost(std::string_view host) {
  // Accepts 1 to 63 bytes; a space, a control character or DEL anywhere rejects the host, so no
  // host can carry a line break into the request's Host line.
  if (host.empty() || host.size() >= kHostSize) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

bool ParsePort(std::string_view text, std::uint16_t* port) {
  // More than five characters is rejected before the loop, so value cannot overflow; "0" and
  // "65536" then fail the range check, and "8080" passes.
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

int CodeOf(platform::OpenStep step) {
  switch (step) {
    case platform::OpenStep::kDone: return kDownloadOk;
    case platform::OpenStep::kSocket: return kDownloadNoSocket;
    case platform::OpenStep::kResolve: return kDownloadNoHost;
    case platform::OpenStep::kSendTimeout: return kDownloadNoSendTimeout;
    case platform::OpenStep::kReceiveTimeout: return kDownloadNoReceiveTimeout;
    case platform::OpenStep::kNonBlocking: return kDownloadNoNonBlocking;
    case platform::OpenStep::kConnect: return kDownloadNoConnection;
    case platform::OpenStep::kBlocking: return kDownloadNoBlocking;
  }
  // Reached only for a value outside the listed enumerators.
  return kDownloadNoConnection;
}

// Receives in blocks; what was read past a head stays for the next reader.
class BlockReader {
 public:
  explicit BlockReader(http_net::HttpStream* stream) : stream_(stream) {}

  // Reads one head: up to its end, the end of the connection or
  // kHeadRegionSize bytes.
  std::string ReadHead() {
    std::string head;
    for (;;) {
      // Fill runs only once every buffered byte is used, and it resets pos_, so no unread byte is
      // overwritten.
      if (pos_ == data_.size() && !Fill()) return head;
      // room caps the head at kHeadRegionSize: with 7990 bytes already taken, at most 10 more are
      // appended even when the block holds more.
      const std::size_t room = kHeadRegionSize - head.size();
      std::string_view available(data_.data() + pos_, std::min(room, data_.size() - pos_));
      // The end is searched in the head so far plus what came, so a line
      // feed pair split between two receives is still found.
      const std::size_t before = head.size();
      head.append(available);
      const std::size_t end = FindHeadEnd(head);
      if (end != std::string_view::npos) {
        // end counts from the head's start, so end - before is the number of newly appended bytes
        // that belong to the head; with before 100 and end 130, 30 are consumed and the rest of
        // the block stays for ReadBody.
        pos_ += end - before;
        head.resize(end);
        return head;
      }
      pos_ += available.size();
      // A head with no end inside the region is returned whole, and the caller parses it like any
      // other.
      if (head.size() >= kHeadRegionSize) return head;
    }
  }

  // Moves up to size bytes of the body into out; 0 at the end of the connection.
  std::size_t ReadBody(char* out, std::size_t size) {
    // Bytes left over from the head are served before any new receive.
    if (pos_ < data_.size()) {
      const std::size_t n = std::min(size, data_.size() - pos_);
      std::memcpy(out, data_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    const long got = stream_->Receive(out, size);
    // A receive error, or a socket shut down by Cancel, is folded into 0, the same as a closed
    // connection.
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  bool Fill() {
    data_.resize(kReadBlock);
    pos_ = 0;
    const long got = stream_->Receive(data_.data(), data_.size());
    // After a failed receive data_ is empty and pos_ is 0, so ReadBody goes straight to the
    // stream.
    data_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got > 0;
  }

  http_net::HttpStream* stream_;
  std::string data_;
  std::size_t pos_ = 0;
};

// HTTP/1.0 with Connection: close, so the server ends the body by closing the connection.
std::string RequestText(std::string_view path, std::string_view host) {
  std::string request = "GET ";
  request += path;
  request +=
      " HTTP/1.0\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
      "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, "
      "*/*\r\nHost: ";
  request += host;
  request +=
      "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\nConnection: "
      "close\r\n\r\n";
  return request;
}

// The body into the job's buffer, with the progress reports.
void ReceiveBody(BlockReader* reader, DownloadJob* job, const ProgressReport& progress) {
  // Only phases 3 to 8 (components) report byte progress; the list file and the script phases get
  // only the progress(0, 0) from RunDownload.
  const bool component = job->phase >= 3 && job->phase <= 8;
  // More than the buffer holds is not received: the count then stays below
  // the announced length and the window reports an incomplete download.
  const std::size_t limit = std::min(static_cast<std::size_t>(job->length), job->capacity);
  std::size_t received = 0;
  // A body shorter than announced leaves the loop at n == 0, with job->received below job->length.
  while (received < limit) {
    const std::size_t n = reader->ReadBody(job->buffer + received, limit - received);
    if (n == 0) break;
    const std::size_t before = received;
    received += n;
    job->received = static_cast<int>(received);
    if (!component) continue;
    // Reports each 512-byte boundary this receive crossed: before 0 and received 1300 give 512 and
    // 1024; before 1300 and received 2000 give only 1536.
    for (std::size_t mark = (before / 512 + 1) * 512; mark <= received; mark += 512) {
      progress(static_cast<int>(mark), 1);
    }
    // A last report at exactly the length, which the 512 steps reach only when the length is a
    // multiple of 512.
    if (received == static_cast<std::size_t>(job->length)) progress(job->length, 1);
  }
}

// Keeps a connected socket registered with the job's cancel while it lives.
class CancelRegistration {
 public:
  CancelRegistration(DownloadCancel* cancel, int fd) : cancel_(cancel) {
    if (cancel_ != nullptr) cancel_->Register(fd);
  }
  ~CancelRegistration() {
    if (cancel_ != nullptr) cancel_->Unregister();
  }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  DownloadCancel* cancel_;
};

}  // namespace

void DownloadCancel::Register(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
}

void DownloadCancel::Unregister() {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = -1;
}

void DownloadCancel::Cancel(platform::Network* network) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when no socket is registered, so RunDownload stops before its next connection,
  // including one that would follow a redirect.
  cancelled_ = true;
  // The socket stays open until the exchange unregisters it, so this number
  // cannot belong to another file yet.
  if (fd_ >= 0) network->Shutdown(fd_);
}

bool DownloadCancel::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool ParseServerAddress(std::string_view text, ServerAddress* address) {
  ServerAddress parsed;
  constexpr std::string_view kHttps = "https://";
  if (text.substr(0, kHttps.size()) == kHttps) {
    text.remove_prefix(kHttps.size());
    parsed.tls = true;
    parsed.port = 443;
  }
  // rfind takes the last colon, so "host:8080" splits into host and port; with no colon the whole
  // text is the host, and the scheme's default port stays.
  const std::size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), &parsed.port)) {
    return false;
  }
  if (!ValidHost(host) || host.find('/') != std::string_view::npos) return false;
  parsed.host = std::string(host);
  *address = std::move(parsed);
  return true;
}

std::size_t FindHeadEnd(std::string_view data) {
  std::size_t previous = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    // A line feed fewer than 5 bytes after the previous one marks the blank line: in "...\r\n\r\n"
    // the second \n is 2 bytes after the first. The start counts as a line feed at 0, so a line
    // feed within the first five bytes also ends the head.
    if (i - previous < 5) return i + 1;
    previous = i;
  }
  return std::string_view::npos;
}

int ResponseStatus(std::string_view head) {
  // The number starts at index 9, after "HTTP/1.x "; a head of 9 bytes or fewer, including the
  // empty one from a lost connection, gives 0.
  if (head.size() <= 9) return 0;
  std::string_view rest = head.substr(9);
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
  bool negative = i < rest.size() && rest[i] == '-';
  if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
  const int value = DigitsValue(rest.substr(i));
  return negative ? -value : value;
}

bool FindContentLength(std::string_view head, int* length) {
  const std::size_t at = FindNoCase(head, "Content-Length:");
  if (at == std::string_view::npos) return false;
  // 15 is the length of "Content-Length:"; everything up to the first digit is skipped, and with
  // no digit at all the length is 0, which RunDownload rejects as below one.
  std::size_t i = at + 15;
  while (i < head.size() && !IsDigit(head[i])) ++i;
  *length = DigitsValue(head.substr(std::min(i, head.size())));
  return true;
}

bool ParseLocation(std::string_view head, RedirectTarget* target, bool tls) {
  const std::size_t location = FindNoCase(head, "Location");
  if (location == std::string_view::npos) return false;
  const std::string_view schemeText = tls ? "https://" : "http://";
  // The scheme is searched anywhere after the word Location, whose 8 letters are skipped first.
  const std::size_t scheme = FindNoCase(head, schemeText, location + 8);
  if (scheme == std::string_view::npos) return false;
  const std::size_t hostStart = scheme + schemeText.size();
  const std::size_t slash = head.find('/', hostStart);
  if (slash == std::string_view::npos) return false;
  std::string_view hostPort = head.substr(hostStart, slash - hostStart);
  RedirectTarget parsed;
  if (tls) parsed.port = 443;
  const std::size_t colon = hostPort.find(':');
  if (colon != std::string_view::npos) {
    if (!ParsePort(hostPort.substr(colon + 1), &parsed.port)) return false;
    hostPort = hostPort.substr(0, colon);
  }
  if (!ValidHost(hostPort)) return false;
  // The path runs up to the first space, CR or LF, or to the end of the head.
  std::size_t pathEnd = head.find_first_of(" \r\n", slash);
  if (pathEnd == std::string_view::npos) pathEnd = head.size();
  parsed.host = std::string(hostPort);
  parsed.path = std::string(head.substr(slash, pathEnd - slash));
  *target = std::move(parsed);
  return true;
}

int RunDownload(platform::Network* network, DownloadJob* job, const ProgressReport& progress) {
  // Reset first, so a failed exchange never leaves the previous job's length or count for the
  // window; done stays -1 unless a body was read.
  job->length = 0;
  job->received = 0;
  job->done = -1;
  job->error.clear();
  std::string host = job->server.host;
  std::uint16_t port = job->server.port;
  std::string path = job->path;
  for (;;) {
    // Checked before every connection, including each one that follows a redirect.
    if (job->cancel != nullptr && job->cancel->cancelled()) return kDownloadNoConnection;
    platform::UniqueFd fd;
    const platform::OpenStep step = platform::OpenTimedConnection(
        network,
        {host, port, job->timeouts.sendMs, job->timeouts.receiveMs, job->timeouts.connectMs},
        &fd);
    if (step != platform::OpenStep::kDone) return CodeOf(step);
    // Registered right after the connect and released before the socket closes, so Cancel can shut
    // down only this connection's socket.
    auto registration = std::make_unique<CancelRegistration>(job->cancel, fd.get());
    std::unique_ptr<http_net::HttpStream> stream;
    if (job->server.tls) {
      stream = http_net::OpenTlsStream(fd.get(), host, true, &job->error);
      if (!stream) return kDownloadNoConnection;
    } else {
      stream = std::make_unique<http_net::SocketStream>(network, fd.get());
    }
    // A failed send shows as a missing answer, which the status check reports.
    const std::string request = RequestText(path, host);
    stream->SendAll(request.data(), request.size());

    BlockReader reader(stream.get());
    std::string head = reader.ReadHead();
    int status = ResponseStatus(head);
    while (status == 100) {
      head = reader.ReadHead();
      status = ResponseStatus(head);
    }
    // Any status but 200, including 0 from an empty head, is handled as a redirect. The stream,
    // the registration and the socket are released in the same order their destructors run at a
    // return, before the next connection opens.
    if (status != 200) {
      stream.reset();
      registration.reset();
      fd.Reset();
      // The counter is incremented first: with a limit of 20, the 20th non-200 answer of the
      // process fails even when its Location is usable.
      if (++g_nRedirectCount >= kRedirectLimit) return kDownloadBadRedirect;
      RedirectTarget next;
      // The redirect keeps the job's scheme: a TLS job accepts only https targets and goes on
      // using TLS with the new host.
      if (!ParseLocation(head, &next, job->server.tls)) return kDownloadBadRedirect;
      host = std::move(next.host);
      port = next.port;
      path = std::move(next.path);
      continue;
    }
    int length = 0;
    if (!FindContentLength(head, &length)) return kDownloadNoLength;
    if (length < 1) return kDownloadLengthBelowOne;
    job->length = length;
    // The first report of a body, made before any byte of it arrives.
    progress(0, 0);
    ReceiveBody(&reader, job, progress);
    // Set after any body read, complete or not; the window compares received with length.
    job->done = 0;
    return kDownloadOk;
  }
}

void DownloadThread(platform::Network* network, DownloadJob* job, MessageQueue* queue) {
  // The callback only posts to the queue, so progress reaches the window as ordinary messages.
  const int code = RunDownload(network, job, [queue](int received, int component) {
    queue->Post({WM_DOWNLOAD_PROGRESS, received, component});
  });
  // Posted after RunDownload has returned by any path, so it is the job's last message.
  queue->Post({WM_DOWNLOAD_DONE, code, 0});
}

}  // namespace updater
