/*
 * Loads the two settings files into the channel object and turns queued records into sendable
 * text. LoadMessDefine reads the account keys, then hands each MESS_DEFINE block to LoadModel,
 * which keeps a model only when its name gives a type, it has a template id, a trimmed body of
 * 10..2046 bytes and at least one usable PARAM line. MadeJsMess takes the first model of the
 * record's type and renders its values. For an OpenID recipient it writes template-message JSON
 * and a GBK text with the placeholders replaced; for any other recipient it writes a UTF-8 copy of
 * the body with UTF-8 values put in. LoadSmsSet is independent and fills only the SMS fields.
 */
#include "agent/compose/mess_channel.h"

#include <cstring>
#include <string>

#include "agent/compose/compose_text.h"
#include "agent/compose/mess_types.h"
#include "agent/compose/render.h"
#include "agent/host/config/config_text.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/encoding.h"
#include "agent/text/json.h"

CMessChannel g_messChannel;

namespace {

using compose_text::GbkFind;
using compose_text::PlainText;
using compose_text::ReadElement;
using compose_text::ReplaceInField;
using compose_text::TrimSpaces;

// --- WeChat_Mess.txt ---
constexpr std::string_view kKeyPort = "\xB6\xCB\xBF\xDA=";                   // 端口=
// Also read by LoadSmsSet, so both files use the same key for their TLS flag.
constexpr std::string_view kKeySsl = "\xCA\xC7SSL=";                         // 是SSL=
constexpr std::string_view kKeyHost = "\xB7\xFE\xCE\xF1\xC6\xF7=";           // 服务器=
constexpr std::string_view kKeyAppId = "appid=";
constexpr std::string_view kKeySecret = "secret=";
constexpr std::string_view kKeyOpenIdPrefix = "OpenID\xC7\xB0\xD7\xBA=";     // OpenID前缀=

constexpr std::string_view kDefineOpen = "<MESS_DEFINE>";
constexpr std::string_view kDefineClose = "</MESS_DEFINE>";
constexpr std::string_view kModelOpen = "<MODEL>";
constexpr std::string_view kModelClose = "</MODEL>";
constexpr std::string_view kParamOpen = "<PARAM>";
constexpr std::string_view kParamClose = "</PARAM>";

// Byte limits: the first three go to ReadElement, kMinBody..kMaxBody bound the trimmed MODEL body,
// and the last two bound a PARAM line's name and its text once any color has been split off.
constexpr std::size_t kNameLimit = 60;
constexpr std::size_t kTemplateIdLimit = 63;
constexpr std::size_t kUrlLimit = 255;
constexpr std::size_t kMinBody = 10;
constexpr std::size_t kMaxBody = 2046;
constexpr std::size_t kMaxParamName = 31;
constexpr std::size_t kMaxParamText = 510;

// Tag logged with the name of each model that LoadModel keeps.
constexpr const char* kModelLogTag = "_WCInit";

// --- SMS_SET_4S.txt ---
constexpr std::string_view kKeySmsAccount = "\xD5\xCA\xBA\xC5=";             // 帐号=
constexpr std::string_view kKeySmsPassword = "\xC3\xDC\xC2\xEB=";            // 密码=
constexpr std::string_view kKeySmsHost = "\xB7\xFE\xCE\xF1\xC6\xF7\xCD\xF8\xD6\xB7=";  // 服务器网址=
constexpr std::string_view kKeySmsPort = "\xB7\xFE\xCE\xF1\xC6\xF7\xB6\xCB\xBF\xDA=";  // 服务器端口=
constexpr std::string_view kKeySmsPath =
    "\xB6\xCC\xD0\xC5\xB7\xA2\xCB\xCD\xBD\xD3\xBF\xDA=";  // 短信发送接口=
constexpr std::string_view kKeySmsParams =
    "\xB6\xCC\xD0\xC5\xB7\xA2\xCB\xCD\xB2\xCE\xCA\xFD=";  // 短信发送参数=
constexpr std::string_view kKeySmsSuccessMark =
    "\xB6\xCC\xD0\xC5\xB7\xA2\xCB\xCD\xB3\xC9\xB9\xA6\xB1\xEA\xBC\xC7=";  // 短信发送成功标记=
constexpr std::string_view kKeySmsSignature =
    "\xB6\xCC\xD0\xC5\xB9\xCC\xB6\xA8\xC7\xA9\xC3\xFB=";  // 短信固定签名=
constexpr std::string_view kKeySmsSignSource =
    "\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB\xD4\xAD\xCE\xC4=";  // 数字签名原文=
constexpr std::string_view kSmsUtf8Mark =
    "\xD7\xD6\xB7\xFB\xBC\xAF\xB1\xE0\xC2\xEB=UTF-8";  // 字符集编码=UTF-8
// 腾讯短信域名=: a gateway host ending in this domain is Tencent Cloud SMS.
constexpr std::string_view kKeySmsTencentDomain =
    "\xCC\xDA\xD1\xB6\xB6\xCC\xD0\xC5\xD3\xF2\xC3\xFB=";
// Used by ClearSms and as the fallback when the port key is absent or empty.
constexpr int kDefaultSmsPort = 80;

// --- composition results ---
constexpr std::string_view kNoModel = "\xCE\xDE\xC4\xA3\xB0\xE5\xB6\xA8\xD2\xE5!";  // 无模板定义!
constexpr std::string_view kNoValues =
    "\xCE\xB4\xC4\xDC\xBD\xE2\xCE\xF6\xB3\xF6\xB1\xE4\xC1\xBF!";  // 未能解析出变量!
constexpr std::string_view kTextTooLong =
    "\xCF\xFB\xCF\xA2\xCE\xC4\xB1\xBE\xB3\xAC\xB3\xA4!";  // 消息文本超长!
constexpr std::string_view kJsonTooLong =
    "\xC4\xA3\xB0\xE5\xCF\xFB\xCF\xA2JSON\xB3\xAC\xB3\xA4!";  // 模板消息JSON超长!

// Byte cap passed to FieldToUtf8 for each SMS value; the buffer in MadeJsMess is 4 bytes larger.
constexpr std::size_t kSmsValueUtf8Limit = 1020;

// Cuts at the first zero byte; with none, find gives npos and substr keeps the whole text.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// A key's value into a field, with the length range the field allows.
template <std::size_t N>
void ReadKey(std::string_view text, std::string_view key, char (&field)[N], std::size_t minLen,
             std::size_t maxLen) {
  // N is the whole field size, so maxLen must stay below N to leave room for the terminator; every
  // caller here passes a maxLen under N.
  GetKeyValue(key, text, field, N, minLen, maxLen, true);
}

// An integer key; fallback when the key is absent or its value empty.
int ReadIntKey(std::string_view text, std::string_view key, int fallback) {
  char value[256];
  // A return of 0 from GetKeyValue is taken as absent or empty; values of 1..255 bytes fit the
  // buffer.
  if (GetKeyValue(key, text, value, sizeof value, 1, sizeof value - 1, true) == 0) return fallback;
  return ReadDecimal(value);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One PARAM line; false when the line is not a usable parameter.
bool ReadParamLine(std::string_view line, MessModelParam& param) {
  // Skips leading bytes 1..32 (control characters and space); GBK bytes are 0x81 and up, so they
  // are never stripped here.
  while (!line.empty() && static_cast<unsigned char>(line.front()) >= 1 &&
         static_cast<unsigned char>(line.front()) <= 32) {
    line.remove_prefix(1);
  }
  const std::string plain = PlainText(line);
  const std::size_t eq = plain.find('=');
  if (eq == std::string::npos) return false;
  const std::string_view name = std::string_view(plain).substr(0, eq);
  std::string_view text = std::string_view(plain).substr(eq + 1);
  std::string_view color;
  const std::size_t hash = text.rfind('#');
  // A color is a final '#' followed by exactly six hex digits. For "first=Hello#FF0000" the text
  // is 12 bytes and hash is 5, so 12 - 5 = 7: name "first", text "Hello", color "#FF0000". For
  // "x=a#12" or "x=a#GGGGGG" the '#' stays in the text and color is empty.
  if (hash != std::string_view::npos && text.size() - hash == 7) {
    bool hex = true;
    for (std::size_t i = hash + 1; i < text.size(); ++i) hex = hex && IsHexDigit(text[i]);
    if (hex) {
      color = text.substr(hash);
      text = text.substr(0, hash);
    }
  }
  // Checked after the color is removed, so a line may carry a 510-byte text plus 7 bytes of color.
  if (name.empty() || name.size() > kMaxParamName || text.size() > kMaxParamText) return false;
  CopyField(param.name, name);
  CopyField(param.text, text);
  CopyField(param.color, color);
  return true;
}

// The raw text between the first `open` and the next `close`; false when
// either is missing.
bool Section(std::string_view block, std::string_view open, std::string_view close,
             std::string_view& out) {
  const std::size_t start = block.find(open);
  if (start == std::string_view::npos) return false;
  // The close tag is searched only after the open tag, so a close tag earlier in the block does
  // not count.
  const std::size_t end = block.find(close, start + open.size());
  if (end == std::string_view::npos) return false;
  out = block.substr(start + open.size(), end - start - open.size());
  return true;
}

// A parameter name as a JSON member name. Names as WeChat uses them
// ("first", "keyword1") are written as they stand; a name that a JSON text
// could not carry verbatim (quotes, backslashes, control or GBK bytes) is
// converted and escaped like a string value, so the body stays valid JSON.
bool AppendMemberName(JsonWriter& json, const char* name) {
  bool verbatim = true;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') verbatim = false;
  }
  if (verbatim) return json.Append("\"") && json.Append(name) && json.Append("\"");
  // Room for six output bytes per name byte plus 16 for the member framing.
  char member[6 * sizeof(MessValue::name) + 16];
  JsonWriter escaped(member, sizeof member);
  if (!escaped.String("n", name, false)) return false;
  std::string_view written = escaped.text();  // "n":"..."
  // Dropping the 4 bytes of the "n": prefix leaves the quoted, escaped name.
  written.remove_prefix(4);
  return json.Append(written);
}

// Builds the template-message JSON into record.param. False when it would
// not fit.
bool WriteTemplateJson(MessRecord& record, const MessModel& model,
                       const std::vector<MessValue>& values) {
  JsonWriter json(record.param, sizeof record.param);
  json.Append("{");
  json.String("touser", record.openId, true);
  json.String("template_id", model.templateId, true);
  // The record's own url wins over the model's; when both are empty the url member is left out.
  const char* url = record.url[0] != '\0' ? record.url : model.url;
  if (url[0] != '\0') json.String("url", url, true);
  json.Append("\"data\":{");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) json.Append(",");
    AppendMemberName(json, values[i].name);
    json.Append(":{");
    json.String("value", values[i].value, true);
    // Colors are taken by index from the model's params, so values[i] is paired with params[i];
    // color is the last member of each entry, and it is the one written with false.
    json.String("color", model.params[i].color, false);
    json.Append("}");
  }
  json.Append("}}");
  // The results of the single appends are not checked; the outcome is whatever json.ok() reports
  // at the end.
  return json.ok();
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The numeric character reference at text[i]: "&#" and a decimal number of
// 10..65535 (its ";" may be missing), or "&#x" and exactly two or four
// hexadecimal digits and ";". Returns the units it spans (ch = its
// character), or 0 when there is none.
std::size_t NumericRefAt(std::u16string_view text, std::size_t i, char16_t& ch) {
  // At least one unit must follow "&#", so "&#" at the very end is no reference.
  if (text.substr(i, 2) != u"&#" || i + 2 >= text.size()) return 0;
  if (text[i + 2] == u'x') {
    // Tries a ';' after two hex digits first, then after four. "&#x41;" gives 'A' and spans 6
    // units; "&#x4E2D;" spans 8; "&#x123;" fits neither and yields 0.
    for (std::size_t digits : {std::size_t{2}, std::size_t{4}}) {
      const std::size_t semi = i + 3 + digits;
      if (semi >= text.size() || text[semi] != u';') continue;
      long value = 0;
      bool hex = true;
      for (std::size_t k = i + 3; k < semi && hex; ++k) {
        const int h = HexValue(text[k]);
        hex = h >= 0;
        value = value * 16 + h;
      }
      // A value of zero is rejected.
      if (hex && value > 0) {
        ch = static_cast<char16_t>(value);
        return semi + 1 - i;
      }
    }
    return 0;
  }
  std::size_t k = i + 2;
  long value = 0;
  // The value <= 65535 test stops the digit run once the value passes 65535, so a long run cannot
  // overflow; that value then fails the range check below.
  while (k < text.size() && text[k] >= u'0' && text[k] <= u'9' && value <= 65535) {
    value = value * 10 + (text[k] - u'0');
    ++k;
  }
  // "&#20013;" gives 20013 and spans 8 units; "&#20013x" spans 7 and leaves the x; "&#9;" (below
  // 10) is no reference.
  if (k == i + 2 || value < 10 || value > 65535) return 0;
  ch = static_cast<char16_t>(value);
  if (k < text.size() && text[k] == u';') ++k;
  return k - i;
}

// Decodes the numeric character references of a UTF-16 text.
void DecodeNumericRefs(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char16_t ch = 0;
    // Only an '&' can start a reference; when none is found the '&' is copied as it stands and the
    // scan goes on with the next unit.
    const std::size_t n = text[i] == u'&' ? NumericRefAt(text, i, ch) : 0;
    if (n > 0) {
      out.push_back(ch);
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  text.swap(out);
}

// GBK text as UTF-8 with its numeric character references decoded.
std::string GbkToUtf8(std::string_view gbk) {
  // One unit per GBK byte plus one is enough, since a byte never yields more than one UTF-16 unit;
  // the return of ToWide sets the length.
  std::u16string wide(gbk.size() + 1, u'\0');
  // The copy gives ToWide a zero-terminated text.
  const std::string copy(gbk);
  wide.resize(ToWide(copy.c_str(), wide.data(), wide.size(), kCodePageGbk));
  DecodeNumericRefs(wide);
  // Three bytes per unit covers every unit, since a surrogate pair's two units make only four
  // UTF-8 bytes.
  std::string utf8(3 * wide.size() + 1, '\0');
  utf8.resize(ToUtf8(wide.c_str(), utf8.data(), utf8.size()));
  return utf8;
}

// The placeholder "{{name.DATA}}" of a parameter, in a buffer of the caller.
class Placeholder {
 public:
  // A name too long for the buffer leaves length_ at 0, so view() is empty.
  explicit Placeholder(std::string_view name) {
    constexpr std::string_view kOpen = "{{";
    constexpr std::string_view kClose = ".DATA}}";
    if (kOpen.size() + name.size() + kClose.size() >= sizeof text_) return;  // never matches
    char* p = text_;
    for (std::string_view part : {kOpen, name, kClose}) {
      // An empty part is skipped because its data() may be null.
      if (!part.empty()) std::memcpy(p, part.data(), part.size());
      p += part.size();
    }
    // For the name "first" the text is "{{first.DATA}}", 14 bytes.
    length_ = static_cast<std::size_t>(p - text_);
  }
  std::string_view view() const { return {text_, length_}; }

 private:
  // Names are at most 63 bytes here; converted to UTF-8 at most 3 bytes each per 2.
  char text_[2 * sizeof(MessValue::name) + 16];
  std::size_t length_ = 0;
};

// Always returns 0, so callers return its result directly as MadeJsMess's failure code.
int Fail(MessRecord& record, std::string_view reason) {
  CopyField(record.result, reason);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- WeChat_Mess.txt

void CMessChannel::ClearWeChat() {
  // The token cache, the SMS fields and the time-outs are left untouched.
  valid = false;
  host[0] = appid[0] = secret[0] = openIdPrefix[0] = '\0';
  port = 0;
  ssl = false;
  models_.clear();
}

bool CMessChannel::LoadMessDefine(std::string_view file) {
  ClearWeChat();
  std::string converted;
  std::string_view text;
  bool bigEndian = false;
  // Only little-endian UTF-16 with its mark is converted, from the bytes after the 2-byte mark;
  // anything else, big-endian UTF-16 included, is read as GBK up to its first zero byte.
  if (Utf16Mark(file, &bigEndian) == 2 && !bigEndian) {
    converted = Utf16ToGbkRefs(file.substr(2), false);
    text = converted;
  } else {
    text = UpToZero(file);
  }

  port = ReadIntKey(text, kKeyPort, 0);
  ssl = ReadIntKey(text, kKeySsl, 0) == 1;
  ReadKey(text, kKeyHost, host, 4, 63);
  ReadKey(text, kKeyAppId, appid, 1, 67);
  ReadKey(text, kKeySecret, secret, 1, 67);
  ReadKey(text, kKeyOpenIdPrefix, openIdPrefix, 1, 15);
  // Models are read only when appid and secret are both set; otherwise the result is false and
  // there are no models.
  valid = appid[0] != '\0' && secret[0] != '\0';
  if (!valid) return false;

  std::size_t from = 0;
  while (true) {
    // Blocks are taken in file order, and the search resumes after each close tag; an open tag
    // without a close tag ends the scan.
    const std::size_t open = text.find(kDefineOpen, from);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + kDefineOpen.size();
    const std::size_t close = text.find(kDefineClose, start);
    if (close == std::string_view::npos) break;
    LoadModel(text.substr(start, close - start));
    from = close + kDefineClose.size();
  }
  // valid is true here, so models that fail to load do not change the result.
  return valid;
}

void CMessChannel::LoadModel(std::string_view block) {
  // A block with no MODEL or no PARAM open tag is dropped before any element is read.
  if (block.find(kModelOpen) == std::string_view::npos ||
      block.find(kParamOpen) == std::string_view::npos) {
    return;
  }
  MessModel model;
  const std::string name = ReadElement(block, "NAME", kNameLimit);
  model.type = TypeFromName(name);
  // A name for which TypeFromName gives a negative type drops the block.
  if (model.type < 0) return;
  const std::string templateId = ReadElement(block, "TEMP_ID", kTemplateIdLimit);
  if (templateId.empty()) return;
  CopyField(model.templateId, templateId);
  CopyField(model.url, ReadElement(block, "URL", kUrlLimit));

  std::string_view body;
  if (!Section(block, kModelOpen, kModelClose, body)) return;
  body = TrimSpaces(body);
  // The limits apply to the trimmed body.
  if (body.size() < kMinBody || body.size() > kMaxBody) return;
  CopyField(model.body, body);

  std::string_view lines;
  if (!Section(block, kParamOpen, kParamClose, lines)) return;
  while (!lines.empty()) {
    // One parameter per LF-separated line; an unusable line is skipped, and the last line needs no
    // LF.
    const std::size_t end = lines.find('\n');
    MessModelParam param;
    if (ReadParamLine(lines.substr(0, end), param)) model.params.push_back(param);
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  if (model.params.empty()) return;

  // Only a complete model is kept. A second model of the same type is appended too, but FindModel
  // returns the first.
  models_.push_back(std::move(model));
  g_log.WriteRaw(LogSafe(name).c_str(), kModelLogTag, true);
}

const MessModel* CMessChannel::FindModel(int type) const {
  for (const MessModel& model : models_) {
    if (model.type == type) return &model;
  }
  return nullptr;
}

// ---------------------------------------------------------------- recipients

bool CMessChannel::IsOpenId(std::string_view text) const {
  constexpr std::size_t kOpenIdLength = 28;
  if (text.size() != kOpenIdLength) return false;
  const std::string_view prefix = FieldText(openIdPrefix);
  return text.substr(0, prefix.size()) == prefix;
}

bool CMessChannel::PickOpenId(std::string_view first, std::string_view second, char* out,
                              std::size_t size) const {
  // out is emptied first, so a false result leaves an empty string; a candidate with no room for
  // its terminator is skipped and the next one is tried.
  if (size == 0) return false;
  out[0] = '\0';
  for (std::string_view candidate : {first, second}) {
    if (IsOpenId(candidate) && candidate.size() < size) return CopyField(out, size, candidate);
  }
  return false;
}

// ---------------------------------------------------------------- composing

int CMessChannel::MadeJsMess(MessRecord& record) const {
  const MessModel* model = FindModel(record.type);
  if (model == nullptr) return Fail(record, kNoModel);
  std::vector<MessValue> values;
  values.reserve(model->params.size());
  // A result of 0 or less is taken as no values at all.
  if (RenderValues(record, *model, values) <= 0) return Fail(record, kNoValues);

  // record.text starts as the model's GBK body; the placeholders are then replaced in place.
  CopyField(record.text, FieldText(model->body));
  record.param[0] = '\0';

  if (IsOpenId(FieldText(record.openId))) {
    if (!WriteTemplateJson(record, *model, values)) {
      // Both fields are emptied so a failed record carries no half-built text.
      record.param[0] = record.text[0] = '\0';
      return Fail(record, kJsonTooLong);
    }
    for (const MessValue& v : values) {
      // Each value replaces its placeholder, matched only at GBK character starts. Values are
      // applied in order over the whole text, so a value that contains a later parameter's
      // placeholder has it replaced as well.
      if (!ReplaceInField(record.text, sizeof record.text, Placeholder(FieldText(v.name)).view(),
                          FieldText(v.value), true)) {
        record.param[0] = record.text[0] = '\0';
        return Fail(record, kTextTooLong);
      }
    }
    return 1;
  }

  // A mobile recipient: the SMS text in UTF-8, placeholders included.
  const std::string body = GbkToUtf8(FieldText(model->body));
  if (!CopyField(record.text, body)) {
    record.text[0] = '\0';
    return Fail(record, kTextTooLong);
  }
  for (const MessValue& v : values) {
    char value[kSmsValueUtf8Limit + 4];
    FieldToUtf8(v.value, value, sizeof value, static_cast<int>(kSmsValueUtf8Limit));
    const std::string_view name = FieldText(v.name);
    // An ASCII name reads the same in both encodings, so only other names are converted.
    const std::string utf8Name = IsAscii(v.name) ? std::string() : GbkToUtf8(name);
    const Placeholder placeholder(IsAscii(v.name) ? name : std::string_view(utf8Name));
    // false lets matches start at any byte, since the text is now UTF-8 and not GBK.
    if (!ReplaceInField(record.text, sizeof record.text, placeholder.view(), value, false)) {
      record.text[0] = '\0';
      return Fail(record, kTextTooLong);
    }
  }
  return 1;
}

// ---------------------------------------------------------------- SMS_SET_4S.txt

void CMessChannel::ClearSms() {
  // -1 keeps the gateway off until LoadSmsSet finds all required keys.
  smsEnabled = -1;
  smsAccount[0] = smsPassword[0] = smsHost[0] = smsPath[0] = smsParams[0] = '\0';
  smsSuccessMark[0] = smsSignature[0] = smsSignSource[0] = '\0';
  smsPort = kDefaultSmsPort;
  smsSsl = false;
  smsSuccessIsNumber = false;
  smsUtf8 = false;
  CopyField(smsTencentDomain, kDefaultTencentSmsDomain);
}

void CMessChannel::LoadSmsSet(std::string_view file) {
  ClearSms();
  // Unlike LoadMessDefine, no UTF-16 form is accepted; the text is cut at its first zero byte.
  const std::string_view text = UpToZero(file);
  ReadKey(text, kKeySmsAccount, smsAccount, 1, 63);
  ReadKey(text, kKeySmsPassword, smsPassword, 1, 63);
  ReadKey(text, kKeySmsHost, smsHost, 4, 254);
  smsPort = ReadIntKey(text, kKeySmsPort, kDefaultSmsPort);
  smsSsl = ReadIntKey(text, kKeySsl, 0) == 1;
  ReadKey(text, kKeySmsPath, smsPath, 1, 254);
  ReadKey(text, kKeySmsParams, smsParams, 4, 510);
  ReadKey(text, kKeySmsSuccessMark, smsSuccessMark, 1, 30);
  ReadKey(text, kKeySmsSignature, smsSignature, 1, 30);
  ReadKey(text, kKeySmsSignSource, smsSignSource, 4, 254);
  // Read into a local buffer so an absent or out-of-range value keeps the default domain.
  char domain[sizeof smsTencentDomain] = {};
  ReadKey(text, kKeySmsTencentDomain, domain, 4, 63);
  if (domain[0] != '\0') CopyField(smsTencentDomain, FieldText(domain));

  // The mark may stand anywhere; its ASCII letters in any case. Searched by
  // whole characters, so a GBK trail byte never starts a match.
  for (std::size_t i = 0; i + kSmsUtf8Mark.size() <= text.size() && !smsUtf8;
       i += GbkCharLength(text, i)) {
    // Only the file's a-z letters are raised to upper case before the compare, so "utf-8" matches
    // as well as "UTF-8"; the scan stops at the first match.
    bool same = true;
    for (std::size_t k = 0; k < kSmsUtf8Mark.size() && same; ++k) {
      char a = text[i + k];
      char b = kSmsUtf8Mark[k];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      same = a == b;
    }
    smsUtf8 = same;
  }

  // Host, path, success mark and params must all be set and the port must be positive; account and
  // password are not checked.
  if (smsHost[0] != '\0' && smsPath[0] != '\0' && smsSuccessMark[0] != '\0' &&
      smsParams[0] != '\0' && smsPort > 0) {
    // True only for a mark of digits alone: "0" or "200" gives true, "ok" gives false.
    smsSuccessIsNumber = true;
    for (const char* p = smsSuccessMark; *p != '\0'; ++p) {
      smsSuccessIsNumber = smsSuccessIsNumber && *p >= '0' && *p <= '9';
    }
    smsEnabled = 1;
  }
}
