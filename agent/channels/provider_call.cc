/*
 * Runs one provider exchange and handles its log lines. Perform copies a Call into an HttpRequest
 * and runs it over a kept connection or a connection of its own. It then closes the request and
 * leaves the answer body zero-terminated at the buffer's start. DeferredLog holds entries until
 * Flush; LogEntry and LogExchange route each entry either there or straight to g_log, masking
 * secrets with channel_text::MaskSecrets. ProviderFailed and ExchangeFailureText judge and
 * describe a finished exchange from its result and status.
 */
#include "agent/channels/provider_call.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "agent/channels/channel_text.h"
#include "agent/channels/send_failure.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"

namespace provider_call {

Outcome Perform(const Call& call) {
  Outcome outcome;
  // Without a buffer the client is never called and the buffer is left untouched.
  if (call.buffer == nullptr || call.size == 0) {
    outcome.result = kHttpNoBuffer;
    return outcome;
  }
  // The client counts in int; a larger buffer is used up to INT_MAX.
  const std::size_t size = std::min<std::size_t>(call.size, INT_MAX);
  std::size_t headOffset = call.headOffset;
  // A head area that would start past the buffer, or hold fewer than kHeadAreaSize bytes, is moved
  // to offset 0. With offset 31000, a 40000-byte buffer leaves only 9000 bytes, so the head is
  // read at the start.
  if (headOffset >= size || size - headOffset < static_cast<std::size_t>(kHeadAreaSize)) {
    headOffset = 0;
  }
  char cookie[1] = {};

  HttpRequest request{};
  request.host = call.host;
  request.port = call.port;
  request.useTls = call.tls ? 1 : 0;
  request.target = call.target;
  request.body = call.body;
  request.buffer = call.buffer;
  request.bufferSize = static_cast<int>(size);
  request.headArea = call.buffer + headOffset;
  // At offset 0, a buffer smaller than kHeadAreaSize bounds the area to the buffer itself.
  request.headAreaSize = static_cast<int>(std::min<std::size_t>(kHeadAreaSize, size - headOffset));
  request.httpVersion = 1.1;
  request.acceptCompressed = 1;
  request.sendTimeoutMs = call.sendTimeoutMs;
  request.receiveTimeoutMs = call.receiveTimeoutMs;
  request.connectTimeoutSec = call.connectTimeoutSec;
  request.accept400 = call.accept400 ? 1 : 0;
  request.requestText = outcome.requestText;
  request.requestTextSize = static_cast<int>(sizeof outcome.requestText);
  request.cookieText = cookie;
  request.acceptLine = call.acceptLine;
  request.requestContentType = call.contentType;
  request.tlsNoVerify = g_nTlsVerify == 0 ? 1 : 0;  // 证书校验=0 in TessalyAgent.ini

  HttpRequestInit(&request, 90000);
  outcome.result = call.kept != nullptr ? call.kept->Perform(&request) : HttpPerform(&request);
  HttpClose(&request);
  outcome.status = request.status;
  // After a success errorText keeps its zeros. The last byte is zeroed either way in case the
  // client's text fills the array.
  if (outcome.result < 0) std::memcpy(outcome.errorText, request.errorText, sizeof outcome.errorText);
  outcome.errorText[sizeof outcome.errorText - 1] = '\0';

  // The readers of the answer (JSON, success marks) take a zero-terminated
  // text at the start of the buffer.
  if (outcome.result > 0 && request.bodyStart != nullptr) {
    // One byte is kept for the terminator, and memmove allows the body to overlap the buffer's
    // start.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(outcome.result),
                                                     size - 1);
    std::memmove(call.buffer, request.bodyStart, length);
    call.buffer[length] = '\0';
  } else {
    call.buffer[0] = '\0';
  }
  outcome.requestText[sizeof outcome.requestText - 1] = '\0';
  return outcome;
}

void DeferredLog::Add(const char* text, const char* tag, bool withTime) {
  // The text is copied into the entry, and a null text is stored as empty. The tag pointer is kept
  // as given.
  entries_.push_back({text != nullptr ? text : "", tag, withTime});
}

void DeferredLog::Flush() {
  for (const Entry& entry : entries_) g_log.Write(entry.text.c_str(), entry.tag, entry.withTime);
  // Clearing means a later Flush, such as the destructor's, writes nothing twice.
  entries_.clear();
}

void LogEntry(DeferredLog* deferred, const char* text, const char* tag, bool withTime) {
  if (deferred != nullptr) {
    deferred->Add(text, tag, withTime);
  } else {
    g_log.Write(text, tag, withTime);
  }
}

void LogExchange(DeferredLog* deferred, const char* text, const char* tag,
                 const std::vector<std::string>& secrets, bool withTime) {
  if (text == nullptr) return;
  // The text is logged unmasked when the raw setting is on or there are no names to mask.
  if (g_nRawExchangeLog != 0 || secrets.empty()) {
    LogEntry(deferred, text, tag, withTime);
    return;
  }
  LogEntry(deferred, channel_text::MaskSecrets(text, secrets).c_str(), tag, withTime);
}

}  // namespace provider_call

bool ProviderFailed(int result, int status) {
  // A 4xx answer that the client refuses to read (a 400 without accept400)
  // is the provider judging this message.
  if (result == kHttpBadResponse && status >= 400 && status <= 499) return false;
  if (result < 0) return true;
  // Status 503 or 429 is the provider's failure; status 200 or 404 with a non-negative result is
  // the message's.
  return (status >= 500 && status <= 599) || status == 429;
}

std::string ExchangeFailureText(const char* call, const ExchangeEnd& end) {
  char text[64];
  // The 64-byte buffer cuts a long call name. "SendSms" with result 0 and status 503 gives
  // "SendSms(0,503)".
  std::snprintf(text, sizeof text, "%s(%d,%d)", call, end.result, end.status);
  return end.reason.empty() ? text : std::string(text) + " " + end.reason;
}
