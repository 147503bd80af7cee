/*
 * Sends one SMS by one of two paths. When the host lies in the Tencent domain, SendTencentSms is
 * used and a refusal's errmsg is read from the JSON answer. Otherwise BuildSmsRequest composes the
 * form body, PostSms performs and logs the POST, and the answer is converted to GBK and checked
 * against the success mark. Every failure leaves a reason in queue.errorText. ExchangeFailed uses
 * ProviderFailed to decide whether the row or the provider is at fault.
 */
#include "agent/channels/sms_client.h"

#include <string>
#include <vector>

#include "agent/channels/channel_text.h"
#include "agent/channels/provider_call.h"
#include "agent/channels/tencent_sms.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/encoding.h"
#include "agent/text/json.h"

namespace {

// How much of a refusing answer becomes the error text.
constexpr std::size_t kAnswerErrorBytes = 250;
constexpr std::size_t kErrmsgMax = 255;
constexpr int kLoggedAnswerLimit = 8000;
// The gateway's head is read behind the first 31000 bytes of the buffer.
constexpr std::size_t kSmsHeadOffset = 31000;

// A gateway exchange that brought no answer to judge (a transport failure,
// no body, or a 5xx or 429 status): "SendSms(result,status)" with the
// client's reason, and whose failure it was.
void ExchangeFailed(CMessQueue& queue, const ExchangeEnd& end, SendFailure* why) {
  CopyField(queue.errorText, ExchangeFailureText("SendSms", end));
  *why = ProviderFailed(end.result, end.status) ? SendFailure::kProvider : SendFailure::kMessage;
}

}  // namespace

bool SendSms(CMessQueue& queue, std::string_view number, const char* message,
             platform::Env* env, SendFailure* failure, provider_call::DeferredLog* deferred,
             HttpKeptConnections* kept) {
  SendFailure ignored;
  // A caller without a failure pointer writes into a local. The result starts as the message's
  // failure and becomes kNone only on success.
  SendFailure& why = failure != nullptr ? *failure : ignored;
  why = SendFailure::kMessage;
  const CMessChannel* channel = queue.channel();
  if (channel == nullptr) return false;
  ExchangeEnd end;
  if (IsTencentSmsHost(*channel)) {
    if (SendTencentSms(*channel, number, message, queue.response(), queue.responseSize(), env,
                       &end, deferred, kept)) {
      why = SendFailure::kNone;
      return true;
    }
    // A negative result or a provider failure leaves no answer worth reading. Otherwise the errmsg
    // of Tencent's JSON answer becomes the error text.
    if (end.result < 0 || ProviderFailed(end.result, end.status)) {
      ExchangeFailed(queue, end, &why);
      return false;
    }
    char errmsg[kErrmsgMax + 1];
    JsonGetString("errmsg", channel_text::BufferText(queue.response(), queue.responseSize()),
                  errmsg, kErrmsgMax);
    CopyField(queue.errorText, errmsg);
    return false;
  }

  std::string request, error;
  if (!BuildSmsRequest(*channel, number, message, &request, &error)) {
    CopyField(queue.errorText, error);
    return false;
  }
  // A result below 1 (no body, or a transport failure) or a 5xx or 429 status ends here.
  // ExchangeFailed still calls an empty body or a refused 4xx the message's failure.
  if (PostSms(*channel, request.c_str(), channel->smsPath, queue.response(), queue.responseSize(),
              &end, deferred, kept) < 1 ||
      ProviderFailed(end.result, end.status)) {
    ExchangeFailed(queue, end, &why);
    return false;
  }
  queue.errorText[0] = '\0';
  // The answer of a UTF-8 gateway is converted to GBK in the buffer first, because the success
  // test reads GBK.
  if (channel->smsUtf8) Utf8ToGbkInPlace(queue.response(), false, false);
  const std::string_view answer = channel_text::BufferText(queue.response(), queue.responseSize());
  // The answer is stored as the error text before it is judged, so a missed mark leaves its first
  // 250 bytes there.
  CopyField(queue.errorText, kAnswerErrorBytes + 1, answer);
  if (!SmsAnswerSucceeded(*channel, answer)) return false;
  why = SendFailure::kNone;
  return true;
}

int PostSms(const CMessChannel& channel, const char* request, const char* target, char* buffer,
            std::size_t size, ExchangeEnd* end, provider_call::DeferredLog* deferred,
            HttpKeptConnections* kept) {
  provider_call::Call call(channel.smsHost, channel.smsPort, channel.smsSsl, target, request, buffer,
                           size);
  call.headOffset = kSmsHeadOffset;
  call.sendTimeoutMs = channel.smsTimeouts.sendMs;
  call.receiveTimeoutMs = channel.smsTimeouts.receiveMs;
  call.connectTimeoutSec = channel.smsTimeouts.connectSec;
  call.kept = kept;
  const provider_call::Outcome outcome = provider_call::Perform(call);
  if (end != nullptr) *end = {outcome.result, outcome.status, outcome.errorText};

  const std::vector<std::string> secrets = SmsSecretNames(channel);
  // Entries are logged in this order: the client's error after a failure, then the request head,
  // the body, and the answer when it is shorter than 8000 bytes. All entries except the error are
  // masked.
  if (outcome.result < 0 && outcome.errorText[0] != '\0') {
    provider_call::LogEntry(deferred, outcome.errorText, "Third");
  }
  provider_call::LogExchange(deferred, outcome.requestText, "Third", secrets);
  provider_call::LogExchange(deferred, request, "Third", secrets);
  if (outcome.result > 0 && outcome.result < kLoggedAnswerLimit) {
    provider_call::LogExchange(deferred, buffer, "Third", secrets);
  }
  return outcome.result;
}
