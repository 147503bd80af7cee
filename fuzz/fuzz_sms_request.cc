// The SMS senders' pure parts over arbitrary input, split at zero bytes into
// the text of SMS_SET_4S.txt, a phone number, a message and a gateway answer:
// the request stays within its 4096 bytes, the national number within its
// field, and the Tencent body names the number it was built for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/channels/sms_client.h"
#include "agent/channels/tencent_sms.h"
#include "agent/compose/mess_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t start = 0; parts.size() < 4;) {
    const std::size_t zero = input.find('\0', start);
    parts.emplace_back(input.substr(start, zero == std::string_view::npos ? zero : zero - start));
    if (zero == std::string_view::npos) break;
    start = zero + 1;
  }
  parts.resize(4);
  const std::string& settings = parts[0];
  const std::string& number = parts[1];
  const std::string& message = parts[2];
  const std::string& answer = parts[3];

  CMessChannel channel;
  channel.LoadSmsSet(settings);
  std::string request, error;
  if (BuildSmsRequest(channel, number, message.c_str(), &request, &error)) {
    if (request.size() >= kSmsRequestSize) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  SmsAnswerSucceeded(channel, answer);
  IsTencentSmsHost(channel);

  char national[kNationalNumberSize];
  const int code = ParsePhone(number, national);
  if (std::memchr(national, '\0', sizeof national) == nullptr) std::abort();
  TencentRequest tencent;
  if (BuildTencentRequest(channel, number, message.c_str(), 1700000000, &tencent)) {
    if (code <= 0 || tencent.body.find(national) == std::string::npos) std::abort();
  }
  return 0;
}
