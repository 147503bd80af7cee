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

}  // namespace

bool SendSms(CMessQueue& queue, std::string_view number, const char* message,
             platform::Env* env) {
  const CMessChannel* channel = queue.channel();
  if (channel == nullptr) return false;
  if (IsTencentSmsHost(*channel)) {
    if (SendTencentSms(*channel, number, message, queue.response(), queue.responseSize(), env)) {
      return true;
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
  if (PostSms(*channel, request.c_str(), channel->smsPath, queue.response(),
              queue.responseSize()) < 1) {
    return false;
  }
  queue.errorText[0] = '\0';
  if (channel->smsUtf8) Utf8ToGbkInPlace(queue.response(), false, false);
  const std::string_view answer = channel_text::BufferText(queue.response(), queue.responseSize());
  CopyField(queue.errorText, kAnswerErrorBytes + 1, answer);
  return SmsAnswerSucceeded(*channel, answer);
}

int PostSms(const CMessChannel& channel, const char* request, const char* target, char* buffer,
            std::size_t size) {
  provider_call::Call call(channel.smsHost, channel.smsPort, channel.smsSsl, target, request, buffer,
                           size);
  call.headOffset = kSmsHeadOffset;
  const provider_call::Outcome outcome = provider_call::Perform(call);

  const std::vector<std::string> secrets = SmsSecretNames(channel);
  provider_call::LogExchange(outcome.requestText, "Third", secrets);
  provider_call::LogExchange(request, "Third", secrets);
  if (outcome.result > 0 && outcome.result < kLoggedAnswerLimit) {
    provider_call::LogExchange(buffer, "Third", secrets);
  }
  return outcome.result;
}
