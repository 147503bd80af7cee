/*
 * Sends one SMS through Tencent Cloud. BuildTencentRequest prepares the target and the signed JSON
 * body. provider_call::Perform then posts them to the channel's SMS host, and the answer lands in
 * the caller's buffer. The timing line, request, masked body, error and answer are logged under
 * "Third", through deferred when one is given. Success depends only on the answer's "result" being
 * 0. An unusable number returns 0 before the buffer is touched and before any exchange or log
 * line.
 */
#include "agent/channels/tencent_sms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/channels/channel_text.h"
#include "agent/channels/provider_call.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/json.h"

namespace {

// Only min(size, 65535) bytes of the buffer are zeroed before the call.
constexpr std::size_t kClearedAnswerBytes = 65535;
constexpr std::size_t kHeadOffset = 31000;
// Answers of 8000 bytes or more are left out of the log.
constexpr int kLoggedAnswerLimit = 8000;

}  // namespace

int SendTencentSms(const CMessChannel& channel, std::string_view number, const char* message,
                   char* buffer, std::size_t size, platform::Env* env, ExchangeEnd* end,
                   provider_call::DeferredLog* deferred, HttpKeptConnections* kept) {
  const std::uint64_t start = env->TickCount();
  TencentRequest request;
  if (!BuildTencentRequest(channel, number, message, env->WallSeconds(), &request)) return 0;

  // Clearing keeps an earlier, longer answer from being read as this one's "result".
  if (buffer != nullptr) std::memset(buffer, 0, std::min(size, kClearedAnswerBytes));
  provider_call::Call call(channel.smsHost, channel.smsPort, channel.smsSsl, request.target.c_str(),
                           request.body.c_str(), buffer, size);
  call.headOffset = kHeadOffset;
  call.sendTimeoutMs = channel.smsTimeouts.sendMs;
  call.receiveTimeoutMs = channel.smsTimeouts.receiveMs;
  call.connectTimeoutSec = channel.smsTimeouts.connectSec;
  call.acceptLine = "Accept: application/json, */*\r\n";
  call.contentType = "application/json; charset=utf-8";
  call.kept = kept;
  const provider_call::Outcome outcome = provider_call::Perform(call);
  // *end is filled before any logging and on every outcome of the exchange.
  if (end != nullptr) *end = {outcome.result, outcome.status, outcome.errorText};

  char line[96];
  std::snprintf(line, sizeof line, "**iRet=%d,iState=%d,%u ms\r\n", outcome.result,
                outcome.status, static_cast<unsigned>(env->TickCount() - start));
  provider_call::LogEntry(deferred, line, "Third", false);
  // sig is the request's signature over the App Key.
  static const std::vector<std::string> kSecrets = {"sig"};
  provider_call::LogEntry(deferred, outcome.requestText, "Third", false);
  provider_call::LogExchange(deferred, request.body.c_str(), "Third", kSecrets, false);
  if (outcome.result < 0 && outcome.errorText[0] != '\0') {
    provider_call::LogEntry(deferred, outcome.errorText, "Third", false);
  }
  // No answer bytes, or a failed exchange, returns 0 without parsing the buffer.
  if (outcome.result <= 0) return 0;
  if (outcome.result < kLoggedAnswerLimit) {
    provider_call::LogEntry(deferred, "\r\n\r\n", "Third", false);
    provider_call::LogEntry(deferred, buffer, "Third", false);
    provider_call::LogEntry(deferred, "\r\n\r\n", "Third", false);
  }
  // A missing "result" defaults to -1, so only an explicit 0 counts as sent.
  return JsonGetInt("result", channel_text::BufferText(buffer, size), -1) == 0 ? 1 : 0;
}
