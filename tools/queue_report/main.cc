// qorvu_queue_report: prints how many notifications of each type the queue
// qorvu.dbo.wc_mess holds, pending and done.
//   qorvu_queue_report [--save FILE | --since FILE] [DSN [USER [PASSWORD]]]
//                                                 (defaults qorvu, sa, empty)
// --save keeps the counts in FILE (and prints them); --since prints the
// counts beside what changed since the counts kept in FILE.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "tools/queue_report/queue_report.h"

int main(int argc, char** argv) {
  const char* save = nullptr;
  const char* since = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--save") == 0) save = argv[2];
  if (argc > 2 && std::strcmp(argv[1], "--since") == 0) since = argv[2];
  if (save != nullptr || since != nullptr) {
    argc -= 2;
    argv += 2;
  }
  QueueCounts before;
  if (since != nullptr) {
    std::ifstream in(since);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!LoadQueueCounts(text, &before)) {
      std::fprintf(stderr, "qorvu_queue_report: %s holds no saved counts\n", since);
      return 2;
    }
  }
  const char* dsn = argc > 1 ? argv[1] : "qorvu";
  const char* user = argc > 2 ? argv[2] : "sa";
  const char* password = argc > 3 ? argv[3] : "";
  if (!SetDbSetting(g_szDsn, dsn) || !SetDbSetting(g_szUid, user) ||
      !SetDbSetting(g_szPwd, password)) {
    std::fprintf(stderr, "qorvu_queue_report: a setting is too long\n");
    return 2;
  }
  if (!CreateDbEnvironment()) {
    std::fprintf(stderr, "qorvu_queue_report: no ODBC environment\n");
    return 1;
  }
  int rc = 0;
  {
    DbConnection connection;
    QueueCounts counts;
    if (!connection.Open()) {
      std::fprintf(stderr, "qorvu_queue_report: cannot connect to data source %s\n", dsn);
      rc = 1;
    } else if (!ReadQueueCounts(connection, &counts)) {
      std::fprintf(stderr, "qorvu_queue_report: cannot read qorvu.dbo.wc_mess\n");
      rc = 1;
    } else if (since != nullptr) {
      std::fputs(FormatQueueChange(before, counts).c_str(), stdout);
    } else {
      std::fputs(FormatQueueCounts(counts).c_str(), stdout);
      if (save != nullptr && !(std::ofstream(save) << SaveQueueCounts(counts))) {
        std::fprintf(stderr, "qorvu_queue_report: cannot write %s\n", save);
        rc = 1;
      }
    }
  }
  FreeDbEnvironment();
  return rc;
}
