#include "agent/channels/wechat_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/channels/channel_text.h"
#include "agent/channels/provider_call.h"
#include "agent/channels/sms_client.h"
#include "agent/db/statement.h"
#include "agent/db/statement_text.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/encoding.h"
#include "agent/text/json.h"

namespace {

// Form values of the token request, and the token in the send target.
constexpr std::size_t kTokenValueLimit = 256;
constexpr std::size_t kTokenTargetLimit = 1024;
// Answers longer than this are not copied into the log.
constexpr int kLoggedAnswerLimit = 8000;
// Delivery ids of the template interface: at most 15 characters.
constexpr std::size_t kMsgIdMax = 15;
constexpr std::size_t kErrorTextMax = 255;
// What stands in a sent row's msgid for an SMS: the gateway host's beginning.
constexpr std::size_t kSmsMsgIdHostMax = 60;
// A sent SMS row keeps this much of its text (GBK).
constexpr std::size_t kSmsTextConvertMax = 4094;
constexpr std::size_t kSmsStoredTextMax = 1022;

// The platform's answers for a token that is no longer the current one.
bool TokenRejected(int errcode) { return errcode == 40001 || errcode == 40014 || errcode == 42001; }

// A copy of the cached token, taken under the token lock.
bool CopyToken(CMessChannel& channel, char (&token)[sizeof CMessChannel::accessToken]) {
  std::unique_lock<std::timed_mutex> lock(channel.tokenLock, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kTokenLockWaitMs))) return false;
  std::memcpy(token, channel.accessToken, sizeof token);
  token[sizeof token - 1] = '\0';
  return token[0] != '\0';
}

enum class TemplateOutcome { kSent, kFailed, kProviderFailed, kTokenRejected };

TemplateOutcome PostTemplate(CMessQueue& queue, MessRecord& record, platform::Env* env,
                             provider_call::DeferredLog* deferred, HttpKeptConnections* kept) {
  char token[sizeof CMessChannel::accessToken];
  if (!CopyToken(*queue.channel(), token)) {
    CopyField(queue.errorText, "GetToken fail");
    return TemplateOutcome::kFailed;
  }
  const std::string target = "/cgi-bin/message/template/send?access_token=" +
                             channel_text::UrlEncode(token, kTokenTargetLimit);
  ExchangeEnd end;
  end.result = PostJson(*queue.channel(), target.c_str(), record.param, queue.response(),
                        queue.responseSize(), &end.status, env, &end.reason, deferred, kept);
  if (end.result < 0 || ProviderFailed(end.result, end.status)) {
    CopyField(queue.errorText, ExchangeFailureText("SendMess", end));
    return ProviderFailed(end.result, end.status) ? TemplateOutcome::kProviderFailed
                                                  : TemplateOutcome::kFailed;
  }
  const std::string_view answer = channel_text::BufferText(queue.response(), queue.responseSize());
  const int errcode = JsonGetInt("errcode", answer, 0);
  char msgid[kMsgIdMax + 1];
  JsonGetString("msgid", answer, msgid, kMsgIdMax);
  CopyField(record.result, msgid);
  char errmsg[kErrorTextMax + 1];
  JsonGetString("errmsg", answer, errmsg, kErrorTextMax);
  CopyField(queue.errorText, errmsg);
  if (TokenRejected(errcode)) return TemplateOutcome::kTokenRejected;
  return errcode == 0 && record.result[0] != '\0' ? TemplateOutcome::kSent
                                                   : TemplateOutcome::kFailed;
}

void MarkSent(CMessQueue& queue, const MessRecord& record) {
  // Every text field full of apostrophes, each doubled, and the statement.
  char update[2 * sizeof record.text + 2 * sizeof record.result + 128];
  if (FormatStatement(update, "SendMess",
                      "UPDATE qorvu.dbo.wc_mess SET ctext='%s',msgid='%s',nstate=1,"
                      "dsdate=GETDATE() WHERE iid=%d",
                      SqlQuote(FieldText(record.text)).c_str(),
                      SqlQuote(FieldText(record.result)).c_str(), record.iid)) {
    RunChange(queue.connection(), update);
  }
}

}  // namespace

int PostJson(const CMessChannel& channel, const char* target, const char* body, char* buffer,
             std::size_t size, int* status, platform::Env* env, std::string* reason,
             provider_call::DeferredLog* deferred, HttpKeptConnections* kept) {
  const std::uint64_t start = env->TickCount();
  provider_call::Call call(channel.host, channel.port, channel.ssl, target, body, buffer, size);
  // Large buffers read the head near their end, away from the body.
  call.headOffset = size < 96000 ? 0 : size - 33000;
  call.sendTimeoutMs = channel.wechatTimeouts.sendMs;
  call.receiveTimeoutMs = channel.wechatTimeouts.receiveMs;
  call.connectTimeoutSec = channel.wechatTimeouts.connectSec;
  call.accept400 = true;  // the platform explains a 400 in its JSON
  call.acceptLine = "Accept: application/json, */*\r\n";
  if (body != nullptr && body[0] == '{') call.contentType = "application/json; charset=utf-8";
  call.kept = kept;
  const provider_call::Outcome outcome = provider_call::Perform(call);
  if (status != nullptr) *status = outcome.status;
  if (reason != nullptr) *reason = outcome.errorText;

  char line[96];
  std::snprintf(line, sizeof line, "**iRet=%d,iState=%d,%u ms", outcome.result, outcome.status,
                static_cast<unsigned>(env->TickCount() - start));
  // The token request carries the secret, the token's answer and every send
  // target the token.
  static const std::vector<std::string> kSecrets = {"secret", "access_token"};
  provider_call::LogEntry(deferred, line, "Tessaly");
  if (outcome.result < 0 && outcome.errorText[0] != '\0') {
    provider_call::LogEntry(deferred, outcome.errorText, "Tessaly");
  }
  provider_call::LogExchange(deferred, outcome.requestText, "Tessaly", kSecrets);
  if (body != nullptr) provider_call::LogExchange(deferred, body, "Tessaly", kSecrets);
  if (outcome.result > 0 && outcome.result < kLoggedAnswerLimit) {
    provider_call::LogExchange(deferred, buffer, "Tessaly", kSecrets);
  }
  return outcome.result;
}

bool CheckToken(CMessQueue& queue, platform::Env* env, SendFailure* failure,
                std::string* reason, HttpKeptConnections* kept) {
  SendFailure ignored;
  SendFailure& why = failure != nullptr ? *failure : ignored;
  why = SendFailure::kMessage;
  CMessChannel* channel = queue.channel();
  if (channel == nullptr) return false;
  std::unique_lock<std::timed_mutex> lock(channel->tokenLock, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kTokenLockWaitMs))) return false;
  const std::int64_t now = env->WallSeconds();
  if (channel->tokenExpiry >= now) {
    why = SendFailure::kNone;
    return true;
  }

  const std::string form = "grant_type=client_credential&appid=" +
                           channel_text::UrlEncode(channel->appid, kTokenValueLimit) +
                           "&secret=" + channel_text::UrlEncode(channel->secret, kTokenValueLimit);
  int status = 10;
  const int result = PostJson(*channel, "/cgi-bin/token", form.c_str(), queue.response(),
                              queue.responseSize(), &status, env, reason, nullptr, kept);
  if (ProviderFailed(result, status)) why = SendFailure::kProvider;
  if (result < 0) return false;
  const std::string_view answer = channel_text::BufferText(queue.response(), queue.responseSize());
  const int expires = JsonGetInt("expires_in", answer, 0);
  char token[sizeof channel->accessToken];
  JsonGetString("access_token", answer, token, sizeof token - 1);
  if (expires < kMinTokenSeconds || token[0] == '\0') return false;
  channel->tokenExpiry = now + expires;
  std::memcpy(channel->accessToken, token, sizeof token);
  why = SendFailure::kNone;
  return true;
}

void ForgetToken(CMessChannel& channel) {
  std::unique_lock<std::timed_mutex> lock(channel.tokenLock, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kTokenLockWaitMs))) return;
  channel.accessToken[0] = '\0';
  channel.tokenExpiry = 0;
}

namespace {

// The token check of SendMess, with its failure text: "GetToken fail",
// followed by the client's reason when the token host did not answer.
bool TokenForSend(CMessQueue& queue, platform::Env* env, SendFailure* why,
                  HttpKeptConnections* kept) {
  std::string reason;
  if (CheckToken(queue, env, why, &reason, kept)) return true;
  std::snprintf(queue.errorText, sizeof queue.errorText, "GetToken fail%s%s",
                reason.empty() ? "" : " ", reason.c_str());
  return false;
}

}  // namespace

bool SendMess(CMessQueue& queue, MessRecord& record, platform::Env* env, SendFailure* failure,
              HttpKeptConnections* kept) {
  SendFailure ignored;
  SendFailure& why = failure != nullptr ? *failure : ignored;
  why = SendFailure::kMessage;
  CMessChannel* channel = queue.channel();
  if (channel == nullptr) return false;
  if (!TokenForSend(queue, env, &why, kept)) return false;
  why = SendFailure::kMessage;
  if (channel->MadeJsMess(record) == 0) {
    std::snprintf(queue.errorText, sizeof queue.errorText, "MadeJsMess fail[%s]", record.result);
    return false;
  }

  // The exchange that may deliver is logged after the row is marked sent
  // (or when this returns): the log writes stay out of the time between the
  // provider's acceptance and the UPDATE, in which a kill sends it twice.
  provider_call::DeferredLog deferred;
  if (channel->IsOpenId(FieldText(record.openId))) {
    TemplateOutcome outcome = PostTemplate(queue, record, env, &deferred, kept);
    if (outcome == TemplateOutcome::kTokenRejected) {
      // Another program of the same account fetched a newer token: one more
      // try with a fresh one instead of failing every row until it expires.
      deferred.Flush();  // the refused exchange before the token fetch
      ForgetToken(*channel);
      if (!TokenForSend(queue, env, &why, kept)) return false;
      why = SendFailure::kMessage;
      outcome = PostTemplate(queue, record, env, &deferred, kept);
    }
    if (outcome == TemplateOutcome::kProviderFailed) why = SendFailure::kProvider;
    if (outcome != TemplateOutcome::kSent) return false;
  } else {
    if (channel->smsEnabled < 1) return false;
    if (!SendSms(queue, FieldText(record.openId), record.text, env, &why, &deferred, kept)) {
      return false;
    }
    CopyField(record.result, std::string_view(channel->smsHost).substr(0, kSmsMsgIdHostMax));
    char text[kSmsTextConvertMax + 1];
    Utf8ToGbkRefs(record.text, text, kSmsTextConvertMax);
    CutText(text, kSmsStoredTextMax);
    CopyField(record.text, text);
  }

  why = SendFailure::kNone;
  if (record.iid > 0) MarkSent(queue, record);
  deferred.Flush();
  return true;
}
