// The send run: pending rows of qorvu.dbo.wc_mess, 50 at a time in id
// order, each read back (SendQueued) and delivered (SendMess). A row that
// fails is logged and passed over for the rest of the process's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/compose/mess_queue.h"
#include "agent/compose/mess_record.h"
#include "agent/channels/wechat_client.h"
#include "agent/db/connection.h"
#include "platform/env.h"

// Rows one send run takes at most.
inline constexpr int kSendBatch = 50;

// The iid of the last row a send run handled (0 at process start: the first
// run selects by date). Only DoMessSend reads or writes it; it only grows.
extern std::uint32_t lastSentIid;

// Reads row record.iid back (state, type, recipient, link and at most 1023
// bytes of the value list) and hands a pending row to SendMess. False for a
// missing row or one that is not pending (no error text), or SendMess's
// failure. Only the send run calls it.
bool SendQueued(CMessQueue& queue, MessRecord& record, platform::Env* env = platform::Env::Default(),
                SendFailure* failure = nullptr, HttpKeptConnections* kept = nullptr);

// One send run on the worker's connection with its work buffer (the HTTP
// response buffer of the senders). Returns the number of rows delivered.
// The run keeps its connection to a provider from one row to the next while
// the provider allows it, and closes it at its end (HttpKeptConnections).
// A row that fails by the provider's failure (SendFailure::kProvider: no
// connection, time-out, handshake failure, HTTP 5xx or 429, also at the
// token fetch) ends the run at that row without passing it over, so the
// next run starts with it; *providerFailed then says so.
//
// With an in-flight journal path, the row's iid is written there (and
// flushed) before the row is handed to the senders, and the file removed
// once the row is done: marked sent or failed. A journal that a run finds at
// its start names a row the last process was delivering when it died: when
// that row is still pending, the log says "*id:N in flight when the agent
// ended: may have been delivered" before the row is sent again.
int DoMessSend(DbConnection& connection, char* work, std::size_t size,
               platform::Env* env = platform::Env::Default(), bool* providerFailed = nullptr,
               std::string_view inFlightPath = {});

// The in-flight journal's file beside the program.
inline constexpr char kInFlightFile[] = "InFlight.txt";
