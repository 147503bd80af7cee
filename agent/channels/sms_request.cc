// The pure parts of the SMS gateway client: building the request and judging
// the answer (no network).
#include <cstdlib>
#include <cstring>

#include "agent/channels/channel_text.h"
#include "agent/channels/sms_client.h"
#include "agent/text/digest.h"
#include "agent/text/encoding.h"

namespace {

// The placeholders of SMS_SET_4S.txt, GBK.
constexpr std::string_view kNumberMark = "{\xB6\xCC\xD0\xC5\xBA\xC5\xC2\xEB}";   // {短信号码}
constexpr std::string_view kContentMark = "{\xB6\xCC\xD0\xC5\xC4\xDA\xC8\xDD}";  // {短信内容}
constexpr std::string_view kDigestMark = "{\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB}";   // {数字签名}

bool HasHighByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool BuildSmsRequest(const CMessChannel& channel, std::string_view number, const char* message,
                     std::string* request, std::string* error) {
  request->clear();
  // The signature is GBK in the file; the message is UTF-8 here.
  char signature[4 * sizeof channel.smsSignature];
  GbkToUtf8(channel.smsSignature, signature, sizeof signature);
  std::string text = message != nullptr ? message : "";
  text += signature;
  // This limit keeps the text and its terminating zero inside the 2048-byte buffer that the GBK
  // conversion below uses.
  if (text.size() >= kSmsMessageSize) {
    *error = "SMS text too long";
    return false;
  }
  // ASCII is the same in both encodings, so only a text with a high byte is converted.
  if (!channel.smsUtf8 && HasHighByte(text)) {
    char gbk[kSmsMessageSize];
    std::memcpy(gbk, text.c_str(), text.size() + 1);
    Utf8ToGbkInPlace(gbk, false, false);
    text = gbk;
  }

  std::string body = channel.smsParams;
  if (channel.smsSignSource[0] != '\0') {
    // The signing text gets the number and the raw message in the gateway's encoding, not the
    // form-encoded message.
    std::string signText = channel.smsSignSource;
    channel_text::ReplaceAll(signText, kNumberMark, number);
    channel_text::ReplaceAll(signText, kContentMark, text);
    char digest[kMd5HexSize];
    DigestMd5Hex(signText.data(), signText.size(), digest);
    // The digest is inserted before the message. The message is then percent-encoded, braces
    // included, so a placeholder in its own text is never replaced.
    channel_text::ReplaceAll(body, kDigestMark, digest);
  }
  // A text over 1020 bytes, or one whose encoding passes 3060 bytes, is inserted as an empty text
  // instead of being refused.
  channel_text::ReplaceAll(body, kContentMark, channel_text::UrlEncode(text, kSmsEncodedTextMax, kSmsEncodedLimit));
  channel_text::ReplaceAll(body, kNumberMark, number);
  if (body.size() >= kSmsRequestSize) {
    *error = "SMS request too long";
    return false;
  }
  *request = std::move(body);
  return true;
}

std::vector<std::string> SmsSecretNames(const CMessChannel& channel) {
  std::vector<std::string> names;
  const std::string_view password = channel.smsPassword;
  std::string_view params = channel.smsParams;
  while (!params.empty()) {
    const std::size_t cut = params.find('&');
    const std::string_view pair = params.substr(0, cut);
    // "user=a&pwd=x&p" yields the pairs "user=a", "pwd=x" and "p". The last has no '=' and is
    // skipped, as is a pair with an empty name.
    params.remove_prefix(cut == std::string_view::npos ? params.size() : cut + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(pair.substr(0, eq));
    const std::string_view value = pair.substr(eq + 1);
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Only the "pass" and "pwd" tests use the lowered name. The stored name keeps its case,
    // because MaskSecrets matches names exactly.
    if (value.find(kDigestMark) != std::string_view::npos ||
        lower.find("pass") != std::string::npos || lower.find("pwd") != std::string::npos ||
        (!password.empty() && value.find(password) != std::string_view::npos)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

bool SmsAnswerSucceeded(const CMessChannel& channel, std::string_view answer) {
  const std::string_view mark = channel.smsSuccessMark;
  if (channel.smsSuccessIsNumber) {
    // Only an answer that is a number counts. A conversion that reads
    // whatever does not start with a number as 0 would take an HTML page or
    // a JSON answer cut short ({"errcode":0,...) for success with mark "0".
    std::size_t i = 0;
    // For the answer " -1,ok" with mark "-1", the blank is skipped, the '-' kept and the digit 1
    // read, so -1 equals -1 and the test succeeds. "abc" or a lone "+" has no digit and fails.
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t' || answer[i] == '\r' ||
                                 answer[i] == '\n')) {
      ++i;
    }
    std::size_t start = i;
    if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) ++i;
    std::size_t end = i;
    while (end < answer.size() && IsDigit(answer[end])) ++end;
    if (end == i) return false;
    if (answer[start] == '+') ++start;
    const std::string number(answer.substr(start, end - start));
    return std::strtoll(number.c_str(), nullptr, 10) ==
           std::strtoll(channel.smsSuccessMark, nullptr, 10);
  }
  if (mark.empty()) return false;
  // A mark whose first byte is ASCII is searched anywhere in the answer.
  if (static_cast<unsigned char>(mark[0]) < 0x80) return answer.find(mark) != std::string_view::npos;
  for (std::size_t i = 0; i + mark.size() <= answer.size();
       i += static_cast<unsigned char>(answer[i]) >= 0x81 && i + 1 < answer.size() ? 2 : 1) {
    if (answer.compare(i, mark.size(), mark) == 0) return true;
  }
  return false;
}

bool IsTencentSmsHost(const CMessChannel& channel) {
  const std::string_view host = channel.smsHost;
  const std::string_view domain = channel.smsTencentDomain;
  // An empty domain never matches. Every window of the host is compared with ASCII letters lowered
  // on both sides.
  if (domain.empty() || domain.size() > host.size()) return false;
  for (std::size_t i = 0; i + domain.size() <= host.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < domain.size() && same; ++k) {
      char a = host[i + k], b = domain[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}
