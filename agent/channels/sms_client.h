// The SMS gateway client: the operator's generic gateway described by
// SMS_SET_4S.txt (a form request built from its parameter template, with an
// MD5 signature and a success mark), or Tencent Cloud SMS when the gateway
// host lies in its domain. Exchanges are logged under the tag "Third".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/channels/send_failure.h"
#include "agent/compose/mess_channel.h"
#include "agent/compose/mess_queue.h"
#include "platform/env.h"

namespace provider_call {
class DeferredLog;
}
class HttpKeptConnections;

// The message with its signature is held in 2048 bytes and the request in
// 4096 (zero included). A message of up to 1020 bytes is sent; its encoded
// form takes at most three bytes for each of them, which the request has
// room for (a longer message is sent with an empty text).
inline constexpr std::size_t kSmsMessageSize = 2048;
inline constexpr std::size_t kSmsRequestSize = 4096;
inline constexpr std::size_t kSmsEncodedTextMax = 1020;
inline constexpr std::size_t kSmsEncodedLimit = 3 * kSmsEncodedTextMax;

// The request body for number and message (UTF-8) from the channel's
// template: the signature (GBK in the file) is appended in UTF-8, the whole
// message becomes GBK for a GBK gateway, the digest placeholder gets the MD5
// of the signing text, the message placeholder the form-encoded message (an
// empty text when it is longer than 1020 bytes) and the number placeholder
// the number. False with the reason in error when a buffer would overflow
// ("SMS text too long", or "SMS request too long" when the template, the
// encoded message and the number do not fit the request together).
bool BuildSmsRequest(const CMessChannel& channel, std::string_view number, const char* message,
                     std::string* request, std::string* error);

// The parameters of the template whose values the exchange log shortens:
// the one that carries the digest placeholder (the signature), and the
// password: a name with "pass" or "pwd" in it (any letter case), or a value
// that holds the file's 密码= text.
std::vector<std::string> SmsSecretNames(const CMessChannel& channel);

// The success test on a gateway answer (GBK): with a numeric mark the answer
// must begin with a number (after blanks and a sign) equal to the mark; a
// text mark must occur in it (at a character start when the mark begins with
// a GBK lead byte).
bool SmsAnswerSucceeded(const CMessChannel& channel, std::string_view answer);

// True when host contains the Tencent Cloud SMS domain (ASCII case ignored).
bool IsTencentSmsHost(const CMessChannel& channel);

// Sends one SMS (message in UTF-8) with the queue's response buffer. True
// when the gateway reports success; otherwise false with *failure saying
// whose failure it was and queue.errorText why: the answer's first 250 bytes
// (or Tencent's errmsg) when the gateway answered, else "SendSms(result,
// status)" and the client's reason.
// With deferred the exchange's log entries are added there instead of written.
bool SendSms(CMessQueue& queue, std::string_view number, const char* message,
             platform::Env* env = platform::Env::Default(), SendFailure* failure = nullptr,
             provider_call::DeferredLog* deferred = nullptr, HttpKeptConnections* kept = nullptr);

// One POST of the generic gateway; the HttpPerform result. *end, when
// given, gets the result, the HTTP status and the client's reason.
int PostSms(const CMessChannel& channel, const char* request, const char* target, char* buffer,
            std::size_t size, ExchangeEnd* end = nullptr,
            provider_call::DeferredLog* deferred = nullptr, HttpKeptConnections* kept = nullptr);
