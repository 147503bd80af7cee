// Reading a response: the head into the head area, then the body (declared
// length, chunked, or up to the end of the connection), then gzip or deflate
// decoding. Bytes come from the stream in large blocks through a buffer of the
// reader's own; every rule about where the head ends, how much a chunk or the
// body may take and when a read step ends is applied byte by byte on top of
// it, so the results are those of a reader that asks the socket for one byte
// (head, chunk lines) or 64 bytes (bodies) at a time.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "agent/net/http_client.h"
#include "agent/net/http_internal.h"

namespace http_internal {
namespace {

constexpr int kBodyReserve = 64;        // bytes of the buffer never given to the body
constexpr int kBodyZeroLimit = 64000;   // how much of the body space is zeroed up front
constexpr int kChunkLineSize = 32;      // chunk-size line buffer, zero included
constexpr int kHeadEndDistance = 5;     // a line feed this close to the previous one ends the head
constexpr int kShortCompressedRedirect = 80;

// Hands out a stream's bytes from a block buffer. A receive that ends (0) or
// fails (< 0) ends only the current read step; the next step asks again.
class BlockReader {
 public:
  explicit BlockReader(HttpStream* stream) : stream_(stream) {}

  // One byte, or -1 when the read step ends.
  int Byte() {
    if (at_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(block_[at_++]);
  }

  // Up to size bytes into out; the count, or <= 0 when the read step ends.
  long Read(char* out, std::size_t size) {
    if (at_ == end_) {
      // Large reads go straight to their place; small ones through the block.
      if (size >= sizeof block_) return stream_->Receive(out, size);
      if (!Fill()) return -1;
    }
    const std::size_t n = std::min(size, end_ - at_);
    std::memcpy(out, block_ + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  bool Fill() {
    const long got = stream_->Receive(block_, sizeof block_);
    if (got <= 0) return false;
    at_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  HttpStream* stream_;
  char block_[16384];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// Reads one head into area (capacity bytes): up to the empty line, the end of
// the connection or the area's last byte, which then holds the terminator.
void ReadHead(BlockReader* reader, char* area, int capacity) {
  int at = 0;
  int lastLineFeed = 0;
  while (at < capacity - 1) {
    const int c = reader->Byte();
    if (c < 0) break;
    area[at] = static_cast<char>(c);
    if (c == '\n') {
      if (at - lastLineFeed < kHeadEndDistance) break;
      lastLineFeed = at;
    }
    ++at;
  }
  area[at] = '\0';
}

// Reads exactly count bytes to out, unless the read step ends first. Returns
// the bytes read.
int ReadUpTo(BlockReader* reader, char* out, int count) {
  int got = 0;
  while (got < count) {
    const long n = reader->Read(out + got, static_cast<std::size_t>(count - got));
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

struct Body {
  char* start;
  int space;  // bytes the body may take
  int length = 0;
};

// Chunked transfer coding. Returns false when a chunk other than the last one
// was cut short (the connection must be closed).
bool ReadChunks(BlockReader* reader, Body* body) {
  for (;;) {
    char line[kChunkLineSize] = {};
    int used = 0;
    while (used < kChunkLineSize - 1) {
      const int c = reader->Byte();
      if (c < 0) break;
      line[used++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    const int size = HttpParseChunkSize(std::string_view(line, used));
    const bool last = size <= 0;
    // The chunk's data and its CR LF, as far as the body space allows.
    const int wanted = size + 2;
    const int room = body->space - body->length;
    const int asked = std::min(wanted, std::max(room, 0));
    const int got = ReadUpTo(reader, body->start + body->length, asked);
    if (got < wanted) {
      if (last) return true;
      body->length += got;
      return false;
    }
    if (last) return true;  // the last chunk's CR LF is not body
    body->length += got - 2;
  }
}

void ZeroFill(char* p, int size) {
  if (size > 0) std::memset(p, 0, static_cast<std::size_t>(size));
}

}  // namespace

int HttpReadBody(HttpRequest* request, HttpStream* stream, bool* keep) {
  *keep = false;
  ZeroFill(request->buffer, request->bufferSize);
  BlockReader reader(stream);

  const bool headInBuffer = request->headArea == request->buffer;
  const int areaSize = headInBuffer ? request->bufferSize : request->headAreaSize;
  for (;;) {
    ReadHead(&reader, request->headArea, areaSize);
    const char first = request->headArea[0];
    if (first == 'V' || first == 'v') continue;
    HttpParseResponseHead(request);
    if (request->status != 100) break;
  }

  const int status = request->status;
  if (status < 100 || status >= 1000 || (status == 400 && !request->accept400)) {
    SetHttpError(request, kHttpBadResponse, "HTTP response error!");
    return kHttpBadResponse;
  }
  const int headLength = static_cast<int>(std::strlen(request->headArea));
  Body body;
  body.space = request->bufferSize - kBodyReserve - (headInBuffer ? headLength : 0);
  body.start = headInBuffer ? request->headArea + headLength : request->buffer;
  // Set before the empty-body answer too, where it shows an empty text, so
  // that a caller reading it never meets a null pointer.
  request->bodyStart = body.start;
  const bool keepable = request->keepAlive && request->reusable;
  if (request->contentLength == 0) {
    *keep = keepable;
    return 0;
  }
  ZeroFill(body.start, std::min(body.space, kBodyZeroLimit));

  if (request->contentLength > body.space) return kHttpTooLong;

  if (request->chunked == 1) {
    if (!ReadChunks(&reader, &body)) {
      ZeroFill(body.start + body.length, 1);
      if (request->contentEncoding != 0) return 0;
      request->contentLength = body.length;
      return body.length;
    }
  } else {
    const int limit = request->contentLength > 0 && request->contentLength < body.space
                          ? request->contentLength
                          : body.space - 1;
    body.length = ReadUpTo(&reader, body.start, std::max(limit, 0));
  }

  *keep = keepable;
  body.start[body.length] = '\0';
  const int length = body.length;

  if (request->contentEncoding == 0 || length <= 1) {
    if (request->contentLength <= 0) {
      request->contentLength = length;
      return length;
    }
    if (request->contentLength - length > 10) {
      SetHttpError(request, kHttpShortBody, "dLen != CLen.");
      return kHttpShortBody;
    }
    return request->contentLength;
  }

  const bool redirect = status >= 300 && status <= 399;
  if (redirect && length < kShortCompressedRedirect) return 0;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<std::size_t>(length)]);
  if (!copy) return kHttpNoMemory;
  std::memcpy(copy.get(), body.start, static_cast<std::size_t>(length));
  const int decoded = HttpInflateBody(std::string_view(copy.get(), length),
                                      request->contentEncoding, body.start, body.space);
  if (decoded > 0 && decoded < body.space) {
    body.start[decoded] = '\0';
    request->contentLength = decoded;
    return decoded;
  }
  if (redirect) return 0;
  SetHttpError(request, kHttpUnzipError, "UnzipData Error");
  return kHttpUnzipError;
}

}  // namespace http_internal

int HttpInflateBody(std::string_view body, int encoding, char* out, int capacity) {
  constexpr std::size_t kGzipHeader = 10;  // fixed header; optional fields are not read
  if (encoding == 1) {
    if (body.size() < kGzipHeader) return -1;
    body.remove_prefix(kGzipHeader);
  }
  if (capacity <= 0) return -1;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return -1;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = inflate(&stream, Z_FINISH);
  const int length = static_cast<int>(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? length : -1;
}
