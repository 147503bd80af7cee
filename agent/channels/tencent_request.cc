// The pure parts of the Tencent Cloud SMS client: the number split and the
// request (no network).
#include <cctype>
#include <cstdio>
#include <random>

#include "agent/channels/tencent_sms.h"
#include "agent/text/digest.h"
#include "agent/text/json.h"

namespace {

// Only the first 63 characters of the number are examined; anything after them is ignored.
constexpr std::size_t kNumberCopyMax = 63;
// At most 14 national digits are copied, which keeps the 16-byte buffer terminated; a run of 12 to
// 14 digits is still refused by the 6..11 length test.
constexpr std::size_t kNationalDigitsMax = 14;
constexpr int kMaxCountryCode = 9999;
constexpr int kMainland = 86;
// The JSON body: the message (at most the 4096-byte record text) escaped.
constexpr std::size_t kBodySize = 6 * 4096 + 512;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at text[pos] as a number, saturated above the largest
// country code; pos moves behind the run.
long DigitRun(std::string_view text, std::size_t& pos) {
  long value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    // Digits keep being consumed after the value passes 9999, but no longer added. For "123456":
    // 1, 12, 123, 1234, 12345, then the test fails and the sixth digit is only skipped. Any result
    // above 9999 makes ParsePhone return 0.
    if (value <= kMaxCountryCode) value = value * 10 + (text[pos] - '0');
  }
  return value;
}

}  // namespace

// Traces: "+852-91234567" skips "+", reads 852, skips "-", copies 8 digits and returns 852.
// "13812345678" has no code but 11 digits starting with 1, so it returns 86. "5551234" has no
// code, so it returns -1.
int ParsePhone(std::string_view number, char (&national)[kNationalNumberSize]) {
  national[0] = '\0';
  const std::string_view text = number.substr(0, kNumberCopyMax);
  std::size_t pos = 0;
  long code = -1;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // A leading zero means the code is written in digits: "0086 138..." reads as 86, since leading
  // zeros add nothing.
  if (pos < text.size() && text[pos] == '0') {
    code = DigitRun(text, pos);
    // Exactly one character is skipped here, whatever it is.
    if (pos < text.size()) ++pos;  // the separator after the code
    if (code <= 0 || code > kMaxCountryCode) return 0;
  }
  if (pos < text.size() && (text[pos] == '(' || text[pos] == ')' || text[pos] == '+' ||
                            text[pos] == '-')) {
    while (pos < text.size() && !IsDigit(text[pos])) ++pos;
    // A sign or parenthesis with no digit after it gives -1.
    if (pos >= text.size()) return -1;
    code = DigitRun(text, pos);
    if (pos < text.size()) ++pos;
    if (code <= 0 || code > kMaxCountryCode) return 0;
  }
  std::size_t digits = 0;
  while (pos < text.size() && IsDigit(text[pos]) && digits < kNationalDigitsMax) {
    national[digits++] = text[pos++];
  }
  national[digits] = '\0';
  // national is left filled even when the length check fails.
  if (digits < 6 || digits > 11) return -2;
  // Only when no code was given: an 11-digit number beginning with 1 is taken as mainland;
  // otherwise -1 comes back.
  if (code < 0 && digits == 11 && national[0] == '1') return kMainland;
  return static_cast<int>(code);
}

// Each draw is reduced to 0..32767, so the result is at most 32767 * 10000 + 32767, which fits in
// 32 bits.
std::uint32_t TencentRandom(std::int64_t now) {
  // Seeded with the time on every call, like the C library's generator was:
  // two values in 0..32767.
  std::minstd_rand generator(static_cast<std::uint32_t>(now));
  const std::uint32_t first = generator() % 32768;
  const std::uint32_t second = generator() % 32768;
  return first * 10000 + second;
}

bool BuildTencentRequest(const CMessChannel& channel, std::string_view number, const char* message,
                         std::int64_t now, TencentRequest* request) {
  *request = TencentRequest{};
  char national[kNationalNumberSize];
  request->code = ParsePhone(number, national);
  // 0, -1 and -2 all mean no request; *request stays default apart from code.
  if (request->code <= 0) return false;
  request->random = TencentRandom(now);
  const auto time = static_cast<unsigned>(now);
  const bool mainland = request->code == kMainland;

  // The app key appears only in this signed text, never in the body or the target. Mainland
  // numbers sign "mobile=", others "tel=+code".
  char text[512];
  if (mainland) {
    std::snprintf(text, sizeof text, "appkey=%s&random=%u&time=%u&mobile=%s", channel.smsPassword,
                  request->random, time, national);
  } else {
    std::snprintf(text, sizeof text, "appkey=%s&random=%u&time=%u&tel=+%u%s", channel.smsPassword,
                  request->random, time, static_cast<unsigned>(request->code), national);
  }
  request->signText = text;
  char sig[kSha256HexSize];
  DigestSha256Hex(request->signText.data(), request->signText.size(), sig);
  // The digest is lowercased before it goes into the body.
  for (char& c : sig) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Room for the message escaped at up to six bytes per input byte, plus the fixed members;
  // overflow shows up in json.ok().
  std::string body(kBodySize, '\0');
  JsonWriter json(body.data(), body.size());
  json.Append("{");
  json.String("ext", "", true);
  json.String("extend", "", true);
  json.String("msg", message != nullptr ? message : "", true, kCodePageUtf8);
  json.String("sig", sig, true);
  // Mainland numbers get a tel object with nationcode; others get a plain "+code national" string.
  json.Append("\"tel\":");
  if (mainland) {
    json.Append("{");
    json.String("mobile", national, true);
    json.String("nationcode", "86", false);
    json.Append("}");
  } else {
    char tel[32];
    std::snprintf(tel, sizeof tel, "\"+%u%s\"", static_cast<unsigned>(request->code), national);
    json.Append(tel);
  }
  json.Append(",");
  json.Int("time", static_cast<int>(time), true);
  json.Int("type", 0, false);
  json.Append("}");
  if (!json.ok()) return false;
  request->body.assign(json.text());

  char target[256];
  // The same random value as in the signature; "i" selects the non-mainland interface.
  std::snprintf(target, sizeof target, "/v5/tlssmssvr/send%ssms?sdkappid=%s&random=%u",
                mainland ? "" : "i", channel.smsAccount, request->random);
  request->target = target;
  return true;
}
