// The SMS requests as the gateways receive them: the generic gateway's form
// body with its signature and encodings, its success marks, and Tencent
// Cloud SMS's number split, target, signature text and JSON body.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/channels/channel_text.h"
#include "agent/channels/sms_client.h"
#include "agent/channels/tencent_sms.h"
#include "tests/digest_text.h"
#include "tests/gbk_text.h"

namespace {

using digest_text::Md5;
using digest_text::Sha256Lower;

using gbk_text::Gbk;

// SMS_SET_4S.txt (UTF-8 here, GBK for the channel) with extra lines.
CMessChannel& Load(CMessChannel& channel, const std::string& lines) {
  // Load supplies the host and the send path, so each case gives only its parameter, mark and
  // charset lines. The whole text is converted to GBK because the channel reads its file that way.
  channel.LoadSmsSet(Gbk("服务器网址=sms.example.com\r\n短信发送接口=/send\r\n" + lines));
  return channel;
}

// With 字符集编码=UTF-8, "你好" is encoded as three bytes per character. Without that line it goes out in
// GBK at two bytes each.
TEST(SmsRequestTest, MessageEncodingFollowsTheGatewayCharset) {
  struct Case {
    const char* name;
    std::string lines;
    std::string request;
  } cases[] = {
      {"utf8", "短信发送参数=mobile={短信号码}&content={短信内容}\r\n短信发送成功标记=0\r\n字符集编码=UTF-8\r\n",
       "mobile=13800000000&content=%E4%BD%A0%E5%A5%BD"},
      {"gbk", "短信发送参数=mobile={短信号码}&content={短信内容}\r\n短信发送成功标记=0\r\n",
       "mobile=13800000000&content=%C4%E3%BA%C3"},
      {"unsafe bytes", "短信发送参数=m={短信号码}&c={短信内容}\r\n短信发送成功标记=0\r\n",
       "m=13800000000&c=a+b%26c%3D*-._%2B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessChannel channel;
    Load(channel, c.lines);
    std::string request, error;
    // Only the "unsafe bytes" case sends ASCII. Its space becomes "+", and &, = and + are escaped,
    // while *, -, . and _ pass through unchanged.
    const char* message = std::string(c.name) == "unsafe bytes" ? "a b&c=*-._+" : "你好";
    ASSERT_TRUE(BuildSmsRequest(channel, "13800000000", message, &request, &error)) << error;
    EXPECT_EQ(request, c.request);
  }
}

// The fixed signature is added to the text before both the URL encoding and the digest. The digest
// is MD5 over 数字签名原文, with its placeholders replaced by the number and by the text including the
// signature.
TEST(SmsRequestTest, SignatureIsAppendedInUtf8BeforeEncodingAndDigest) {
  CMessChannel channel;
  Load(channel,
       "短信发送参数=u=demo&m={短信号码}&c={短信内容}&s={数字签名}\r\n短信发送成功标记=0\r\n"
       "短信固定签名=【某公司】\r\n数字签名原文=key{短信号码}{短信内容}\r\n字符集编码=UTF-8\r\n");
  std::string request, error;
  ASSERT_TRUE(BuildSmsRequest(channel, "13800000000", "你好", &request, &error)) << error;
  const std::string text = "你好【某公司】";  // UTF-8, as the gateway takes it
  EXPECT_EQ(request, "u=demo&m=13800000000&c=%E4%BD%A0%E5%A5%BD%E3%80%90%E6%9F%90%E5%85%AC%E5%8F%B8"
                     "%E3%80%91&s=" + Md5("key13800000000" + text));

  // A GBK gateway gets the whole text, signature included, in GBK.
  CMessChannel gbk;
  Load(gbk,
       "短信发送参数=c={短信内容}&s={数字签名}\r\n短信发送成功标记=0\r\n"
       "短信固定签名=【某公司】\r\n数字签名原文={短信内容}\r\n");
  ASSERT_TRUE(BuildSmsRequest(gbk, "13800000000", "你好", &request, &error)) << error;
  // In the GBK case the digest covers the GBK bytes of the signed text, not its UTF-8 form.
  EXPECT_EQ(request, "c=%C4%E3%BA%C3%A1%BE%C4%B3%B9%AB%CB%BE%A1%BF&s=" + Md5(Gbk(text)));
}

// 1020 bytes go through unchanged. At 1021 bytes the build still succeeds but leaves the content
// empty, and at 2048 bytes it is refused.
TEST(SmsRequestTest, LongMessagesAreBoundedNeverOverflowing) {
  CMessChannel channel;
  Load(channel, "短信发送参数=c={短信内容}\r\n短信发送成功标记=0\r\n");
  std::string request, error;
  ASSERT_TRUE(BuildSmsRequest(channel, "1", std::string(1020, 'a').c_str(), &request, &error));
  EXPECT_EQ(request, "c=" + std::string(1020, 'a'));
  ASSERT_TRUE(BuildSmsRequest(channel, "1", std::string(1021, 'a').c_str(), &request, &error));
  EXPECT_EQ(request, "c=");  // the encoder's limit: the text is left out
  // Regression: 340 characters of three UTF-8 bytes (1020 bytes) fit, but
  // their encoding passed 2040 bytes and the message went out empty. Every
  // byte encodes to three: 3060 bytes, which the 4096-byte request holds.
  std::string wide;
  for (int i = 0; i < 340; ++i) wide += "你";
  CMessChannel utf8;
  Load(utf8, "短信发送参数=c={短信内容}\r\n短信发送成功标记=0\r\n字符集编码=UTF-8\r\n");
  // 340 × "你" is 1020 UTF-8 bytes and 3060 encoded characters, so "c=" plus 3060 fits in 4096.
  ASSERT_TRUE(BuildSmsRequest(utf8, "1", wide.c_str(), &request, &error)) << error;
  std::string encoded;
  for (int i = 0; i < 340; ++i) encoded += "%E4%BD%A0";
  EXPECT_EQ(request, "c=" + encoded);
  // A template that leaves the encoded text no room is refused, not cut.
  CMessChannel wordy;
  Load(wordy, "短信发送参数=" + std::string(480, 'x') + "&c={短信内容}&d={短信内容}\r\n"
              "短信发送成功标记=0\r\n字符集编码=UTF-8\r\n");
  // 480 x's plus two copies of the 3060-character encoding comes to more than 6600 characters,
  // beyond the 4096-byte request.
  EXPECT_FALSE(BuildSmsRequest(wordy, "1", wide.c_str(), &request, &error));
  EXPECT_EQ(error, "SMS request too long");
  EXPECT_FALSE(BuildSmsRequest(channel, "1", std::string(2048, 'a').c_str(), &request, &error));
  EXPECT_EQ(error, "SMS text too long");
}

// A numeric mark may follow leading whitespace and one sign: " \r\n-0,9" matches 0 and "+100"
// matches 100, but "- 0" does not. A text mark matches anywhere in the answer, with case kept:
// "status=OK" matches OK, while "status ok" does not.
TEST(SmsRequestTest, SuccessMarks) {
  struct Case {
    const char* mark;
    std::string answer;
    bool success;
  } cases[] = {
      {"0", "0,123456789012", true},
      {"0", " \r\n-0,9", true},
      {"100", "+100", true},
      {"0", "-1,refused", false},
      {"0", "", false},
      // A numeric mark matches only an answer that begins with a number:
      // anything else is not the gateway's acceptance.
      {"0", "msgid=5&result=0", false},
      {"100", "result:100;", false},
      {"0", Gbk("成功") + "0", false},
      {"0", R"({"errcode":0,"errmsg":"ok","msgid":)", false},
      {"0", "<html><body>0</body></html>", false},
      {"0", "- 0", false},
      {"OK", "status ok", false},  // the text mark is exact
      {"OK", "status=OK,id=9", true},
      {"成功", Gbk("发送成功"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mark) + " / " + c.answer);
    CMessChannel channel;
    Load(channel, std::string("短信发送参数=c={短信内容}\r\n短信发送成功标记=") + c.mark + "\r\n");
    // The check confirms the settings were accepted, so a false answer comes from the mark and not
    // from a disabled channel.
    ASSERT_EQ(channel.smsEnabled, 1);
    EXPECT_EQ(SmsAnswerSucceeded(channel, c.answer), c.success);
  }
}

// MaskSecrets keeps at most four characters of a named value and appends "***". "ab" stays whole
// and an empty value becomes "***". The JSON form "name" : "value" is masked too, but "mysecret"
// is not taken for "secret".
TEST(SecretMaskTest, ValuesOfNamedParametersKeepFourCharacters) {
  const std::vector<std::string> names = {"secret", "access_token"};
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"appid=wx1&secret=abcdefgh&x=1", "appid=wx1&secret=abcd***&x=1"},
      {"GET /send?access_token=TOKEN123 HTTP/1.1", "GET /send?access_token=TOKE*** HTTP/1.1"},
      {"secret=ab", "secret=ab***"},
      {"{\"access_token\" : \"TOKEN123\",\"expires_in\":7200}",
       "{\"access_token\" : \"TOKE***\",\"expires_in\":7200}"},
      {"mysecret=abcdefgh&secret=", "mysecret=abcdefgh&secret=***"},  // another name stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_text::MaskSecrets(c.text, names), c.logged) << c.text;
  }
}

// PassWord and pwd are listed, as is key, whose value equals smsPassword, and sign, which carries
// {数字签名}. user and mobile are not listed.
TEST(SmsRequestTest, SecretParametersAreTheDigestAndThePassword) {
  CMessChannel channel;
  std::snprintf(channel.smsPassword, sizeof channel.smsPassword, "k3y");
  std::snprintf(channel.smsParams, sizeof channel.smsParams, "%s",
                Gbk("user=demo&PassWord=x&pwd=y&key=k3y&mobile={短信号码}&sign={数字签名}")
                    .c_str());
  EXPECT_EQ(SmsSecretNames(channel),
            (std::vector<std::string>{"PassWord", "pwd", "key", "sign"}));
}

TEST(SmsRequestTest, TencentDomainSelectsTheTencentInterface) {
  CMessChannel channel;
  Load(channel, "短信发送参数=c={短信内容}\r\n短信发送成功标记=0\r\n");
  EXPECT_FALSE(IsTencentSmsHost(channel));
  channel.LoadSmsSet(Gbk("服务器网址=YUN.TIM.QQ.COM\r\n"));
  EXPECT_TRUE(IsTencentSmsHost(channel));
  channel.LoadSmsSet(Gbk("服务器网址=127.0.0.1\r\n腾讯短信域名=0.0.1\r\n"));
  EXPECT_TRUE(IsTencentSmsHost(channel));
}

// A positive code comes with its national number, and an 11-digit number beginning with 1 defaults
// to 86. 0 marks a malformed code, such as one run together with the number, 0, or above 9999. -1
// means there is no code and the number is not a mainland mobile. -2 means the length is invalid,
// as for 5 or 12 digits or an empty number.
TEST(ParsePhoneTest, Cases) {
  struct Case {
    const char* number;
    int code;
    const char* national;
  } cases[] = {
      {"13800000000", 86, "13800000000"},
      {"  13800000000", 86, "13800000000"},
      {"0086 13800000000", 86, "13800000000"},
      {"+86 13800000000", 86, "13800000000"},
      {"(86)13800000000", 86, "13800000000"},
      {"-86-13800000000", 86, "13800000000"},
      {"+852 60000000", 852, "60000000"},
      {"00852 60000000", 852, "60000000"},
      {"+8613800000000", 0, ""},   // code and number run together
      {"0000 13800000000", 0, ""},  // a code of 0
      {"010000 60000000", 0, ""},   // above 9999
      {"60000000", -1, "60000000"},  // no code, not a mainland mobile
      {"23800000000", -1, "23800000000"},
      {"+", -1, ""},
      {"12345", -2, "12345"},
      {"138000000001", -2, "138000000001"},
      {"+1 12345", -2, "12345"},
      {"", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // When the result is 0 the buffer's contents are not checked.
    char national[kNationalNumberSize];
    EXPECT_EQ(ParsePhone(c.number, national), c.code);
    if (c.code != 0) {
      EXPECT_STREQ(national, c.national);
    }
  }
}

TEST(TencentRequestTest, DomesticAndInternationalRequestsByteForByte) {
  CMessChannel channel;
  channel.LoadSmsSet(Gbk("帐号=1400000001\r\n密码=appkey01\r\n服务器网址=yun.tim.qq.com\r\n"));
  constexpr std::int64_t kNow = 1700000000;
  const std::uint32_t random = TencentRandom(kNow);
  const std::string r = std::to_string(random);

  TencentRequest request;
  ASSERT_TRUE(BuildTencentRequest(channel, "0086 13800000000", "你好\"", kNow, &request));
  EXPECT_EQ(request.code, 86);
  EXPECT_EQ(request.target, "/v5/tlssmssvr/sendsms?sdkappid=1400000001&random=" + r);
  EXPECT_EQ(request.signText, "appkey=appkey01&random=" + r + "&time=1700000000&mobile=13800000000");
  EXPECT_EQ(request.body, "{\"ext\":\"\",\"extend\":\"\",\"msg\":\"你好\\u0022\",\"sig\":\"" +
                              Sha256Lower(request.signText) +
                              "\",\"tel\":{\"mobile\":\"13800000000\",\"nationcode\":\"86\"},"
                              "\"time\":1700000000,\"type\":0}");

  ASSERT_TRUE(BuildTencentRequest(channel, "+852 60000000", "hi", kNow, &request));
  EXPECT_EQ(request.target, "/v5/tlssmssvr/sendisms?sdkappid=1400000001&random=" + r);
  EXPECT_EQ(request.signText, "appkey=appkey01&random=" + r + "&time=1700000000&tel=+85260000000");
  EXPECT_EQ(request.body, "{\"ext\":\"\",\"extend\":\"\",\"msg\":\"hi\",\"sig\":\"" +
                              Sha256Lower(request.signText) +
                              "\",\"tel\":\"+85260000000\",\"time\":1700000000,\"type\":0}");

  // "60000000" has no country code (ParsePhone gives -1), so no request is built.
  EXPECT_FALSE(BuildTencentRequest(channel, "60000000", "hi", kNow, &request));
}

// The value depends only on the whole second. Its maximum, 32767 × 10000 + 32767 = 327,707,767,
// fits in uint32.
TEST(TencentRequestTest, RandomIsTheSameWithinOneSecond) {
  EXPECT_EQ(TencentRandom(1700000000), TencentRandom(1700000000));
  EXPECT_NE(TencentRandom(1700000000), TencentRandom(1700000001));
  // Two draws in 0..32767: first * 10000 + second.
  EXPECT_LE(TencentRandom(1700000000), 32767u * 10000 + 32767);
}

}  // namespace
