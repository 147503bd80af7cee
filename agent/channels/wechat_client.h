// The WeChat official-account client: the one call shape of the interface
// (PostJson), the access-token cache (CheckToken) and the delivery of one
// queued notification (SendMess), which hands mobile recipients to the SMS
// senders. Every WeChat exchange is logged in full under the tag "Tessaly".
#pragma once

#include <cstddef>
#include <string>

#include "agent/channels/send_failure.h"
#include "agent/compose/mess_channel.h"
#include "agent/compose/mess_queue.h"
#include "agent/compose/mess_record.h"
#include "platform/env.h"

namespace provider_call {
class DeferredLog;
}
class HttpKeptConnections;

// How long a token check waits for the token lock.
inline constexpr int kTokenLockWaitMs = 1000;
// Shortest token lifetime the agent accepts, in seconds.
inline constexpr int kMinTokenSeconds = 60;

// One call of the WeChat interface to the channel's host: a POST of body
// (JSON when it begins with "{", else a form) or, without body, a GET. The
// answer's body is left zero-terminated at the start of buffer. Returns the
// HttpPerform result; *status gets the HTTP status (10 when none was read)
// and, after a failed exchange, *reason the client's "code,message". With
// deferred the exchange's log entries are added there instead of written.
int PostJson(const CMessChannel& channel, const char* target, const char* body, char* buffer,
             std::size_t size, int* status, platform::Env* env = platform::Env::Default(),
             std::string* reason = nullptr, provider_call::DeferredLog* deferred = nullptr,
             HttpKeptConnections* kept = nullptr);

// Makes sure the channel caches a valid access token, fetching one with
// client_credential when the cached one has expired (a token is valid up to
// and including its expiry second). True when one is valid on return;
// otherwise *failure says whose failure it was (kProvider: the token host
// did not answer, or answered 5xx or 429) and *reason, after a failed
// exchange, the client's "code,message". With kept, the exchange uses and
// leaves the run's open connection (see HttpKeptConnections).
bool CheckToken(CMessQueue& queue, platform::Env* env = platform::Env::Default(),
                SendFailure* failure = nullptr, std::string* reason = nullptr,
                HttpKeptConnections* kept = nullptr);

// Drops the cached token, so that the next check fetches a new one.
void ForgetToken(CMessChannel& channel);

// Delivers one record read back from the queue: composes it (MadeJsMess),
// sends the template message to an OpenID or the SMS to a mobile number, and
// marks the row sent (when record.iid > 0) before the delivery's exchange
// log entries are written. False with the reason in
// queue.errorText (none for an SMS recipient without SMS settings) and in
// *failure whose failure it was.
// A token rejected by the platform (40001, 40014, 42001) is dropped and the
// message sent once more with a fresh one.
bool SendMess(CMessQueue& queue, MessRecord& record, platform::Env* env = platform::Env::Default(),
              SendFailure* failure = nullptr, HttpKeptConnections* kept = nullptr);
