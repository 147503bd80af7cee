// Tencent Cloud SMS v5, the single-message interface (sendsms for mainland
// numbers, sendisms for the others), used when the SMS gateway host lies in
// its domain. Exchanges are logged under the tag "Third".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/channels/send_failure.h"
#include "agent/compose/mess_channel.h"
#include "platform/env.h"

namespace provider_call {
class DeferredLog;
}
class HttpKeptConnections;

// A national number has at most 11 digits; the buffer takes 14 and the zero.
inline constexpr std::size_t kNationalNumberSize = 16;

// Splits a phone number into its country code and national number: the
// code (86 for a mainland mobile number written without one), or 0 for a
// code out of 1..9999, -1 when no code was given and none can be assumed,
// -2 when the national number has not 6..11 digits.
int ParsePhone(std::string_view number, char (&national)[kNationalNumberSize]);

// The request for one message, built without the network.
struct TencentRequest {
  int code = 0;             // country code; 0 or below: no request
  std::uint32_t random = 0; // the same in the target and in the signature
  std::string signText;     // what sig is the SHA-256 of
  std::string target;       // "/v5/tlssmssvr/send[i]sms?sdkappid=...&random=..."
  std::string body;         // the JSON body
};

// The random value of a send at second `now`: two draws of a generator
// seeded with now, first * 10000 + second; equal for sends in the same second.
std::uint32_t TencentRandom(std::int64_t now);

// Builds the request for number and message (UTF-8) at second now. False
// when the number is unusable or the message does not fit the body.
bool BuildTencentRequest(const CMessChannel& channel, std::string_view number, const char* message,
                         std::int64_t now, TencentRequest* request);

// Sends one message through the buffer of `size` bytes. 1 when the answer's
// "result" is 0, else 0 (an unusable number: no request and no log line).
// *end, when given, gets the exchange's result, HTTP status and reason.
int SendTencentSms(const CMessChannel& channel, std::string_view number, const char* message,
                   char* buffer, std::size_t size, platform::Env* env = platform::Env::Default(),
                   ExchangeEnd* end = nullptr, provider_call::DeferredLog* deferred = nullptr,
                   HttpKeptConnections* kept = nullptr);
