/*
 * Counts the rows of the notification queue by type and state, turns the counts into terminal
 * text, and keeps them as plain text so that a later reading can be set against them.
 * ReadQueueCounts fills a QueueCounts from one grouped query, and FormatQueueCounts prints it.
 * SaveQueueCounts writes one line per type in type order and then an "unknown" line;
 * LoadQueueCounts reads only that exact layout back. FormatQueueChange compares a loaded reading
 * with a fresh one, taking growth only and never a negative difference.
 */
#include "tools/queue_report/queue_report.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/db/connection.h"
#include "agent/db/statement.h"
#include "agent/text/encoding.h"

bool ReadQueueCounts(const DbConnection& connection, QueueCounts* counts) {
  *counts = QueueCounts{};
  DbStatement st;
  if (!st.Allocate(connection) ||
      !st.Execute("SELECT ntype, nstate, COUNT(*) FROM qorvu.dbo.wc_mess GROUP BY ntype, nstate")) {
    return false;
  }
  std::int32_t type = 0;
  std::int32_t state = 0;
  std::uint32_t rows = 0;
  // Fetch writes each row's three columns into these locals, so they must stay alive until the
  // loop ends.
  if (!st.BindInt32(1, type) || !st.BindInt32(2, state) || !st.BindUInt32(3, rows)) return false;
  while (st.Fetch()) {
    // A type outside the arrays goes into one shared sum, so pending and other are indexed only in
    // range.
    if (type < 0 || type >= kMessTypeCount) {
      counts->unknownType += rows;
    } else if (state == 0) {
      // Only nstate 0 counts as pending; every other state counts as done.
      counts->pending[static_cast<std::size_t>(type)] += rows;
    } else {
      counts->other[static_cast<std::size_t>(type)] += rows;
    }
  }
  // Fetch also stops on an error. Only SQL_NO_DATA shows that every row was read; any other end
  // makes the whole reading fail.
  return st.LastResult() == SQL_NO_DATA;
}

namespace {

// The type's name as UTF-8, padded to one column width on a terminal.
std::string NameColumn(int type) {
  char name[64] = {};
  GbkToUtf8(TypeName(type), name, sizeof name);
  // A GBK character is as wide on a terminal as its two bytes: pad by those.
  const std::size_t width = std::strlen(TypeName(type));
  return std::string(name) + std::string(width < 24 ? 24 - width : 0, ' ');
}

std::uint32_t Grown(std::uint32_t before, std::uint32_t now) {
  // A count that fell, for example from 5 rows to 3 after a cleanup, gives 0 rather than wrapping
  // around.
  return now > before ? now - before : 0;
}

}  // namespace

std::string FormatQueueCounts(const QueueCounts& counts) {
  std::string out;
  std::uint32_t pending = 0;
  std::uint32_t other = 0;
  for (int type = 0; type < kMessTypeCount; ++type) {
    const std::uint32_t p = counts.pending[static_cast<std::size_t>(type)];
    const std::uint32_t o = counts.other[static_cast<std::size_t>(type)];
    pending += p;
    other += o;
    // Empty types are left out of the listing, but they have already been added to the totals,
    // where they add nothing.
    if (p == 0 && o == 0) continue;
    char line[200];
    std::snprintf(line, sizeof line, "%3d %s pending %6u  done %6u\n", type,
                  NameColumn(type).c_str(), p, o);
    out += line;
  }
  char total[128];
  std::snprintf(total, sizeof total, "    total                    pending %6u  done %6u\n", pending,
                other);
  out += total;
  if (counts.unknownType > 0) {
    std::snprintf(total, sizeof total, "    rows of unknown type: %u\n", counts.unknownType);
    out += total;
  }
  return out;
}

// Every type is written, even when it is all zeros, because LoadQueueCounts requires a line for
// each type in order.
std::string SaveQueueCounts(const QueueCounts& counts) {
  std::string out;
  char line[64];
  for (int type = 0; type < kMessTypeCount; ++type) {
    const auto i = static_cast<std::size_t>(type);
    std::snprintf(line, sizeof line, "%d %u %u\n", type, counts.pending[i], counts.other[i]);
    out += line;
  }
  std::snprintf(line, sizeof line, "unknown %u\n", counts.unknownType);
  out += line;
  return out;
}

bool LoadQueueCounts(std::string_view text, QueueCounts* counts) {
  *counts = QueueCounts{};
  const std::string copy(text);
  const char* at = copy.c_str();
  for (int type = 0; type < kMessTypeCount; ++type) {
    int read = -1;
    unsigned pending = 0;
    unsigned other = 0;
    int used = 0;
    // The "\n" skips any run of white space, and %n, which sscanf does not count, records how far
    // the line reached. A missing type, a type out of order or a non-number rejects the whole
    // text.
    if (std::sscanf(at, "%d %u %u\n%n", &read, &pending, &other, &used) != 3 || read != type) {
      return false;
    }
    counts->pending[static_cast<std::size_t>(type)] = pending;
    counts->other[static_cast<std::size_t>(type)] = other;
    at += used;
  }
  unsigned unknown = 0;
  // Anything after the unknown count is ignored.
  if (std::sscanf(at, "unknown %u", &unknown) != 1) return false;
  counts->unknownType = unknown;
  return true;
}

std::string FormatQueueChange(const QueueCounts& before, const QueueCounts& now) {
  std::string out;
  std::uint32_t queued = 0;
  std::uint32_t delivered = 0;
  for (int type = 0; type < kMessTypeCount; ++type) {
    const auto i = static_cast<std::size_t>(type);
    // Types with no rows now are skipped, and their change is not added to the totals either.
    if (now.pending[i] == 0 && now.other[i] == 0) continue;
    // Queued is the growth of all rows of the type. For example, before pending 2 and done 3, now
    // pending 1 and done 6: queued is 7 minus 5, which is 2, and delivered is 6 minus 3, which is
    // 3.
    const std::uint32_t q =
        Grown(before.pending[i] + before.other[i], now.pending[i] + now.other[i]);
    const std::uint32_t d = Grown(before.other[i], now.other[i]);
    queued += q;
    delivered += d;
    char line[240];
    std::snprintf(line, sizeof line,
                  "%3d %s pending %6u  done %6u   this run: queued %6u  delivered %6u\n", type,
                  NameColumn(type).c_str(), now.pending[i], now.other[i], q, d);
    out += line;
  }
  char total[160];
  std::snprintf(total, sizeof total,
                "    this run queued %u notifications and delivered %u; the rest was there "
                "before it\n",
                queued, delivered);
  out += total;
  return out;
}
