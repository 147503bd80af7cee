// Whose failure a failed delivery was: the message's own (it is logged and
// passed over) or the provider's (the send run ends at that row, which the
// next run tries again).
#pragma once

#include <string>

enum class SendFailure {
  kNone,
  // The provider refused this message, or it could not be composed or sent.
  kMessage,
  // The provider did not take part: no connection, a time-out, a failed TLS
  // handshake (a negative HttpPerform result other than a 4xx answer the
  // client refuses), or an answer with HTTP status 5xx or 429. Every further
  // row would fail the same way, however good it is.
  kProvider,
};

// How one exchange with a provider ended.
struct ExchangeEnd {
  int result = 0;      // HttpPerform's result
  int status = 10;     // HTTP status; 10 when none was read
  std::string reason;  // the client's "code,message" when result is negative
};

// Whether an exchange with this HttpPerform result and HTTP status is the
// provider's failure rather than the message's.
bool ProviderFailed(int result, int status);

// The send loop's words for an exchange that brought no answer to judge:
// "call(result,status)", then the client's reason when there is one.
std::string ExchangeFailureText(const char* call, const ExchangeEnd& end);
