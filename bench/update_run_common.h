// What the update-run benchmarks of both systems share: the demo models, the
// connection, the queue's pending rows, and the floor an update run is
// measured against (its main queries with every row fetched, then as many
// queue inserts as the run queued), all through the agent's ODBC layer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/compose/mess_channel.h"
#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "agent/text/encoding.h"

namespace update_run_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The demo's message models (a UTF-8 WeChat_Mess.txt) into g_messChannel.
inline bool LoadDemoModels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string gbk(utf8.size() * 2 + 1, '\0');
  std::vector<char16_t> wide(utf8.size() + 1);
  ToWide(utf8.c_str(), wide.data(), wide.size(), kCodePageUtf8);
  gbk.resize(ToGbk(wide.data(), gbk.data(), gbk.size()));
  return g_messChannel.LoadMessDefine(gbk);
}

inline bool Connect(const std::string& dsn) {
  return CreateDbEnvironment() && SetDbSetting(g_szDsn, dsn) && SetDbSetting(g_szUid, "sa") &&
         SetDbSetting(g_szPwd, "");
}

inline std::uint32_t PendingRows() {
  DbConnection c;
  if (!c.Open()) return 0;
  DbStatement st;
  std::uint32_t n = 0;
  if (st.Allocate(c) && st.Execute("SELECT COUNT(*) FROM qorvu.dbo.wc_mess WHERE nstate=0") &&
      st.BindUInt32(1, n)) {
    st.Fetch();
  }
  return n;
}

// The kind-filter and main event queries of a run: every SELECT that reads
// the courier tables (not the single-row lookups of the queue and bindings).
inline std::vector<std::string> MainQueries(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& s : statements) {
    if (s.rfind("SELECT", 0) == 0 && s.find("wc_bind") == std::string::npos &&
        s.find("sys_dict") == std::string::npos) {
      out.push_back(s);
    }
  }
  return out;
}

// The floor: the queries with every row fetched, then `calls` queue inserts.
inline double Floor(const std::vector<std::string>& queries, std::uint32_t calls) {
  const Clock::time_point start = Clock::now();
  DbConnection c;
  if (!c.Open()) return -1;
  std::uint64_t rows = 0;
  for (const std::string& q : queries) {
    DbStatement st;
    if (!st.Allocate(c) || !st.Execute(q.c_str())) continue;
    char first[64];
    st.BindText(1, first);
    while (st.Fetch()) ++rows;
  }
  for (std::uint32_t i = 0; i < calls; ++i) {
    char call[256];
    std::snprintf(call, sizeof call,
                  "{?=CALL qorvu.dbo.cp_wc_mess_set(%d,%d,%d,'%s','%s','%s','%s')}", 2,
                  static_cast<int>(900000 + i), static_cast<int>(i % 200),
                  "oAAAAAAAAAAAAAAAAAAAAAAAAAA1", "",
                  "SF900001|2026-12-09|\xC9\xEE\xDB\xDA|\xD5\xC5\xC8\xFD|", "");
    std::int32_t id = -1;
    CallProcedure(c, call, id);
  }
  (void)rows;
  return Seconds(start);
}

}  // namespace update_run_bench
