// The consignment status scanners: a consignment was entered (type 0), sent
// (type 1), signed for (type 2) or is in an error state (type 3). Each works
// per express kind that takes part in its notice, over the consignments of
// that kind whose date lies in the kind's look-back window and that have no
// queue row of the scanner's type yet.
#include <cstdint>
#include <tuple>
#include <vector>

#include "agent/compose/mess_channel.h"
#include "agent/db/connection.h"
#include "agent/db/statement.h"
#include "agent/db/statement_text.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"
#include "agent/scanners/scan_common.h"
#include "agent/scanners/scan_rows.h"
#include "agent/scanners/scanners.h"

namespace {

// The state word of a state number outside the table.
constexpr char kUnknownState[] = "\xCE\xB4\xD6\xAA";  // 未知

// A kind code written into a query: at most 15 bytes, each apostrophe doubled.
constexpr std::size_t kQuotedKindSize = 2 * kKindCodeSize + 8;

// Per-scanner settings read by ScanPerKind. `type` finds the model and is the notice type, `flag`
// picks the ems_kind rows, `keyDays` and `fallbackDays` feed KindDays only for kinds whose own day
// count is 0, and `smsMode` goes to ChooseScanForm.
struct KindScanner {
  int type;             // notification type
  const char* flag;     // ems_kind flag column
  // Used only when the kind row has no days of its own. For example, kind days 0, keyDays 0 and
  // fallbackDays 3 give a window starting 3 days before now.
  int keyDays;          // days of the event key (0 when not configured)
  int fallbackDays;     // built-in days
  int smsMode;          // SMS mode of the event key
};

// The frame the four share: model, kinds, form, one scan per kind. `afterKinds`
// is told the number of kinds read; `scan` reads one kind (false ends the
// loop); `endLine` writes the end line. Returns the ok count, or
// kScanAllocFailed when the kind query gets no statement.
template <typename AfterKinds, typename Scan, typename EndLine>
int ScanPerKind(const DbConnection& c1, char* work, const DbConnection& c2,
                const KindScanner& setup, AfterKinds&& afterKinds, Scan&& scan,
                EndLine&& endLine) {
  // With no model for this type the scanner returns 0 before any query runs. afterKinds and
  // endLine are not called, so no end line is logged.
  const MessModel* model = g_messChannel.FindModel(setup.type);
  if (model == nullptr) return 0;
  // The run's start tick is taken here, so the elapsed time in the end line covers reading the
  // kinds and every per-kind scan. Records are queued over c2 into `work`.
  ScanRun run(c2, work);
  std::vector<ExpressKind> kinds;
  // Only a statement that cannot be allocated yields kScanAllocFailed, and that value is passed
  // straight out. A failed query or bind comes back as 0 and ends quietly at the count test.
  const int count = ReadExpressKinds(c1, setup.flag, kinds);
  if (count < 0) return kScanAllocFailed;
  afterKinds(count);
  // With no kinds, nothing more is logged and the result is 0.
  if (count == 0) return 0;
  // The form is chosen once, so every kind is addressed the same way and its columns are the same
  // in every query.
  const ScanForm form = ChooseScanForm(setup.smsMode);
  for (const ExpressKind& kind : kinds) {
    char window[kWindowTextSize];
    // Each kind gets its own window text, looking back in whole days with no extra hours.
    ScanWindow(KindDays(kind.days, setup.keyDays, setup.fallbackDays), 0, window);
    char code[kQuotedKindSize];
    // A code that does not fit the quoted buffer stops the loop. Kinds after it are not scanned,
    // but the end line and the ok count are still produced.
    if (!SqlQuote(FieldText(kind.code), code)) break;
    // A scan returns false when its statement could not be formatted or ReadRows reported kNotRun.
    // That also ends the loop for the remaining kinds.
    if (!scan(c1, run, *model, form, window, code)) break;
  }
  endLine(run);
  // This is the ok count of all kinds together, capped at INT_MAX by ScanRun::Result.
  return run.Result();
}

// The end line most of the four write.
auto PlainEndLine(const char* name, const char* tag = nullptr) {
  // The name and tag pointers are captured as they are, so they must outlive the run; the callers
  // pass string literals. A null tag is handed on to LogLine as it is.
  return [name, tag](const ScanRun& run) { run.LogEnd(name, tag); };
}

// The state word of a consignment state.
const char* StateWord(std::uint32_t state) {
  // Any number at or past kStateNameCount gives kUnknownState instead of reading past the table.
  return state < kStateNameCount ? g_astrStateNames[state] : kUnknownState;
}

// ------------------------------------------------------------------ Update_Send

struct SendRow {
  // Columns() lists these fields in the same order as the SELECT list. `first` and `second` take
  // the form's two recipient columns, so a change to one must be mirrored in the other.
  std::uint32_t irid, icid;
  char cnum[32], cdes[64], first[32];
  std::uint32_t ndays, npayway;
  double famount, fgoods;
  SQL_TIMESTAMP_STRUCT dsenddate;
  char csender[32], creceiver[64], cgoods[256], cserviceno[32];
  std::uint32_t iitem;
  char cunitname[64], caccount[32], csphone[64], cbearer[32];
  std::int32_t iquantity;
  char ctransnote[64], second[64], caddrfrom[64];

  auto Columns() {
    return std::tie(irid, icid, cnum, cdes, first, ndays, npayway, famount, fgoods, dsenddate,
                    csender, creceiver, cgoods, cserviceno, iitem, cunitname, caccount, csphone,
                    cbearer, iquantity, ctransnote, second, caddrfrom);
  }
};

bool ScanSendKind(const DbConnection& c1, ScanRun& run, const MessModel& model, ScanForm form,
                  const char* window, const char* kindCode) {
  const FormColumns cols = FormColumnsOf(form);
  char sql[kScanSqlSize];
  // Sent consignments: sent after the window start, state below 3, of this kind, and with no queue
  // row of type 1 or 19. TOP g_nMaxRec caps the rows per kind, not per run.
  if (!FormatStatement(
          sql, "Update_Send",
          "SELECT TOP %u a.irid,a.icid,a.cnum,a.cdes,%s,a.ndays,a.npayway,a.famount,a.fgoods,"
          "a.dsenddate,a.csender,a.creceiver,a.cgoods,a.cserviceno,a.iitem,b.cunitname,"
          "b.caccount,a.csphone,a.cbearer,a.iquantity,a.ctransnote,%s,a.caddrfrom FROM "
          "qorvu.dbo.client_rec AS a INNER JOIN qorvu.dbo.client_arc AS b ON(a.icid=b.icid) "
          "WHERE a.dsenddate>'%s' AND %s AND a.nstate<3 AND a.cemskind='%s' AND NOT "
          "EXISTS(SELECT 1 FROM qorvu.dbo.wc_mess WHERE ntype IN(%d,%d) AND iidref=a.irid)",
          static_cast<unsigned>(g_nMaxRec), cols.first, cols.second, window, cols.condition,
          kindCode, 1, 19)) {
    // A statement too long for the buffer ends this kind and, through ScanPerKind, all later
    // kinds.
    return false;
  }
  // The whole scan counts as done unless ReadRows reports kNotRun. Rows that cannot be addressed
  // are skipped without touching the ok or error counts.
  return ReadRows<SendRow>(c1, sql, &SendRow::irid, [&](SendRow& r) {
    MessRecord record{};
    if (!AddressConsignment(run.queue(), model, form, 1, r, record)) return;
    char courierPhone[24];  // the courier's mobile number
    LookupStaffColumn(run.connection2(), "Update_Send", "mcsmphone", FieldText(r.cbearer),
                      courierPhone);

    // The order of the calls below fixes each value's position in record.param. Every branch adds
    // exactly one value, so later positions never shift.
    ValueList values(record.param);
    values.Add(r.cnum);
    values.Add(r.cserviceno);
    values.AddFormat("%d", static_cast<int>(r.iitem));
    values.AddDate(r.dsenddate, DateForm::kMonthDay);
    values.Add(r.csender);
    values.Add(r.csphone);
    values.Add(r.creceiver);
    values.AddPlace(r.cdes);
    values.Add(r.cgoods);
    values.AddFormat("%d", r.iquantity);
    values.Add(r.ctransnote);
    // Freight is shown only when npayway is 2 and the amount reaches 0.01. For example, famount
    // 12.5 becomes 12.50 inside the freight text; 0.004 gives an empty value.
    if (r.npayway == 2 && r.famount >= 0.01) {
      values.AddFormat("\xD4\xCB\xB7\xD1%.2f\xD4\xAA", r.famount);  // 运费%.2f元
    } else {
      values.AddEmpty();
    }
    // Goods payment is shown from 0.01 upward, with two decimals.
    if (r.fgoods >= 0.01) {
      values.AddFormat("\xBB\xF5\xBF\xEE%.2f\xD4\xAA", r.fgoods);  // 货款%.2f元
    } else {
      values.AddEmpty();
    }
    // The expected arrival text is used only for a positive day count; 0 leaves an empty value.
    if (r.ndays > 0) {
      // 预计%d天到达
      values.AddFormat("\xD4\xA4\xBC\xC6%d\xCC\xEC\xB5\xBD\xB4\xEF", static_cast<int>(r.ndays));
    } else {
      values.AddEmpty();
    }
    values.AddEmpty();  // the company's web address is the model's business
    values.Add(r.caccount);
    values.Add(r.cunitname);
    values.Add(r.cbearer);
    values.Add(courierPhone);
    values.AddPlace(r.caddrfrom);
    // Store counts the record as ok or as an error depending on whether the queue took it.
    run.Store(record);
  }) != RowsRead::kNotRun;
}

// ------------------------------------------------------------------ Update_Error

struct ErrorRow {
  // These fields follow the error query's select order through Columns().
  std::uint32_t irid, icid;
  char cnum[32], cdes[64], first[32], creceiver[64];
  std::uint32_t npos;
  char cdate[32], cplace[128], cinfo[256];
  std::uint32_t nstate;
  char cserviceno[32];
  SQL_TIMESTAMP_STRUCT ddate;
  char cunitname[64], caccount[32], second[64], caddrfrom[64], csphone[32];

  auto Columns() {
    return std::tie(irid, icid, cnum, cdes, first, creceiver, npos, cdate, cplace, cinfo, nstate,
                    cserviceno, ddate, cunitname, caccount, second, caddrfrom, csphone);
  }
};

bool ScanErrorKind(const DbConnection& c1, ScanRun& run, const MessModel& model, ScanForm form,
                   const char* window, const char* kindCode) {
  const FormColumns cols = FormColumnsOf(form);
  char sql[kScanSqlSize];
  // Consignments in an error state (above 3), dated inside the window, joined to their detail rows
  // in the table chosen by g_szDetailSuffix. Only the detail row with the highest npos is kept,
  // and rows that already have a type-3 queue row are left out.
  if (!FormatStatement(
          sql, "Update_Error",
          "SELECT TOP %u a.irid,a.icid,a.cnum,a.cdes,%s,a.creceiver,ISNULL(c.npos,255),c.cdate,"
          "c.cplace,c.cinfo,a.nstate,a.cserviceno,a.ddate,b.cunitname,b.caccount,%s,"
          "a.caddrfrom,a.csphone FROM qorvu.dbo.client_rec AS a INNER JOIN "
          "qorvu.dbo.client_arc AS b ON(a.icid=b.icid) LEFT OUTER JOIN qorvu.dbo.check_detail%s "
          "AS c ON(a.irid=c.irid) WHERE a.nstate>3 AND %s AND a.cemskind='%s' AND "
          "a.ddate>='%s' AND c.npos=(select ISNULL(max(npos),255) from "
          "qorvu.dbo.check_detail%s where irid=a.irid) AND NOT EXISTS(SELECT 1 FROM "
          "qorvu.dbo.wc_mess WHERE ntype=%d AND iidref=a.irid)",
          static_cast<unsigned>(g_nMaxRec), cols.first, cols.second, g_szDetailSuffix,
          cols.condition, kindCode, window, g_szDetailSuffix, 3)) {
    return false;
  }
  return ReadRows<ErrorRow>(c1, sql, &ErrorRow::irid, [&](ErrorRow& r) {
    MessRecord record{};
    // Type 3 is the queue type that the query's NOT EXISTS test looks for, so a stored row is not
    // found again.
    if (!AddressConsignment(run.queue(), model, form, 3, r, record)) return;

    ValueList values(record.param);
    values.Add(r.cnum);
    values.Add(r.cserviceno);
    values.AddDate(r.ddate, DateForm::kMonthDay);
    values.AddPlace(r.cdes);
    values.Add(r.creceiver);
    // The state number becomes a word and is never shown as a number.
    values.Add(StateWord(r.nstate));
    values.Add(r.caccount);
    values.Add(r.cunitname);
    values.AddPlace(r.caddrfrom);
    run.Store(record);
  }) != RowsRead::kNotRun;
}

// ------------------------------------------------------------------ Update_Sign

struct SignRow {
  // These fields follow the sign query's select order through Columns().
  std::uint32_t irid, icid;
  char cnum[32], cdes[64], creceiver[64];
  SQL_TIMESTAMP_STRUCT dadate;
  char csign[32], first[32], cserviceno[32];
  SQL_TIMESTAMP_STRUCT ddate;
  char cunitname[64], caccount[32], second[64], caddrfrom[64], csphone[32];

  auto Columns() {
    return std::tie(irid, icid, cnum, cdes, creceiver, dadate, csign, first, cserviceno, ddate,
                    cunitname, caccount, second, caddrfrom, csphone);
  }
};

bool ScanSignKind(const DbConnection& c1, ScanRun& run, const MessModel& model, ScanForm form,
                  const char* window, const char* kindCode) {
  const FormColumns cols = FormColumnsOf(form);
  char sql[kScanSqlSize];
  // Signed consignments (state exactly 3) whose ddate falls in the window and that have no type-2
  // queue row yet.
  if (!FormatStatement(
          sql, "Update_Sign",
          "SELECT TOP %u a.irid,a.icid,a.cnum,a.cdes,a.creceiver,a.dadate,a.csign,%s,"
          "a.cserviceno,a.ddate,b.cunitname,b.caccount,%s,a.caddrfrom,a.csphone FROM "
          "qorvu.dbo.client_rec AS a INNER JOIN qorvu.dbo.client_arc AS b ON(a.icid=b.icid) "
          "WHERE a.nstate=3 AND %s AND a.cemskind='%s' AND a.ddate>='%s' AND NOT "
          "EXISTS(SELECT 1 FROM qorvu.dbo.wc_mess WHERE ntype=%d AND iidref=a.irid)",
          static_cast<unsigned>(g_nMaxRec), cols.first, cols.second, cols.condition, kindCode,
          window, 2)) {
    return false;
  }
  return ReadRows<SignRow>(c1, sql, &SignRow::irid, [&](SignRow& r) {
    MessRecord record{};
    if (!AddressConsignment(run.queue(), model, form, 2, r, record)) return;

    // Old consignments carry no meaningful sign time; a missing one shows
    // as empty values too.
    const bool signTime = r.ddate.year > 2000 && HasDate(r.dadate);
    ValueList values(record.param);
    values.Add(r.cnum);
    values.Add(r.cserviceno);
    values.AddDate(r.ddate, DateForm::kMonthDay);
    values.AddPlace(r.cdes);
    values.Add(r.creceiver);
    // The date and time values are filled together or left empty together, so the position of
    // csign never moves. For example, ddate in 1999 gives two empty values even when dadate is
    // set.
    if (signTime) {
      values.AddDate(r.dadate, DateForm::kMonthDay);
      values.AddDate(r.dadate, DateForm::kHourMinute);
    } else {
      values.AddEmpty();
      values.AddEmpty();
    }
    values.Add(r.csign);
    values.Add(r.caccount);
    values.Add(r.cunitname);
    values.AddPlace(r.caddrfrom);
    run.Store(record);
  }) != RowsRead::kNotRun;
}

// ------------------------------------------------------------------ Update_Take

struct TakeRow {
  // These fields follow the take query's select order; dsysdate is the time the row was entered.
  std::uint32_t irid, icid;
  char cnum[32], cdes[64], creceiver[64], first[32], cserviceno[32];
  SQL_TIMESTAMP_STRUCT ddate;
  char cunitname[64], caccount[32], second[64];
  SQL_TIMESTAMP_STRUCT dsysdate;
  char caddrfrom[64], csphone[32];

  auto Columns() {
    return std::tie(irid, icid, cnum, cdes, creceiver, first, cserviceno, ddate, cunitname,
                    caccount, second, dsysdate, caddrfrom, csphone);
  }
};

bool ScanTakeKind(const DbConnection& c1, ScanRun& run, const MessModel& model, ScanForm form,
                  const char* window, const char* kindCode, int& rec) {
  const FormColumns cols = FormColumnsOf(form);
  // This query has always written its receiver test without blanks.
  const char* condition =
      form == ScanForm::kReceiver ? "(a.crsms<>'' OR a.cphone<>'')" : cols.condition;
  char sql[kScanSqlSize];
  // Unlike the other three, this query has no state test and filters on dsysdate, not ddate. The
  // queue type is 0.
  if (!FormatStatement(
          sql, "Update_Take",
          "SELECT TOP %u a.irid,a.icid,a.cnum,a.cdes,a.creceiver,%s,a.cserviceno,a.ddate,"
          "b.cunitname,b.caccount,%s,a.dsysdate,a.caddrfrom,a.csphone FROM "
          "qorvu.dbo.client_rec AS a INNER JOIN qorvu.dbo.client_arc AS b ON(a.icid=b.icid) "
          "WHERE %s AND a.cemskind='%s' AND a.dsysdate>='%s' AND NOT EXISTS(SELECT 1 FROM "
          "qorvu.dbo.wc_mess WHERE ntype=%d AND iidref=a.irid)",
          static_cast<unsigned>(g_nMaxRec), cols.first, cols.second, condition, kindCode, window,
          0)) {
    return false;
  }
  return ReadRows<TakeRow>(c1, sql, &TakeRow::irid, [&](TakeRow& r) {
    // rec counts every row read over all kinds, including rows that cannot be addressed, and stops
    // at INT_MAX instead of overflowing.
    if (rec < 0x7FFFFFFF) ++rec;
    MessRecord record{};
    if (!AddressConsignment(run.queue(), model, form, 0, r, record)) {
      // Receivers without a usable number are listed for the operator.
      if (form == ScanForm::kReceiver) {
        // The two recipient columns are logged under the NUM tag without a time, after LogSafe.
        LogLine("NUM", false, "%s,%s", LogSafe(r.first).c_str(), LogSafe(r.second).c_str());
      }
      return;
    }

    ValueList values(record.param);
    values.Add(r.cnum);
    values.AddDate(r.ddate, DateForm::kMonthDay);
    values.AddEmpty();  // not sent yet
    values.Add(r.creceiver);
    values.AddPlace(r.cdes);
    values.Add(r.caccount);
    values.Add(r.cunitname);
    // The entry time is shown with year and minutes, unlike the month-day dates used elsewhere.
    values.AddDate(r.dsysdate, DateForm::kDayMinute);
    values.AddPlace(r.caddrfrom);
    run.Store(record);
  }) != RowsRead::kNotRun;
}

}  // namespace

int Update_Send(DbConnection& c1, char* work, DbConnection& c2) {
  LogLine("_Send", true, "Begin_Update_Send");
  // Only this scanner writes a begin line and the number of kinds read. Its end line carries the
  // _Send tag.
  const KindScanner setup{1, "nsmsend", g_nSendDays, 3, g_nSendMode};
  return ScanPerKind(
      c1, work, c2, setup,
      [](int count) { LogLine("_Send", true, "Update_Send:ok(emskind:%u)", static_cast<unsigned>(count)); },
      ScanSendKind, PlainEndLine("Update_Send", "_Send"));
}

int Update_Error(DbConnection& c1, char* work, DbConnection& c2) {
  const KindScanner setup{3, "nsmerror", g_nErrorDays, 5, g_nErrorMode};
  // This scanner logs no kind count, and its end line has no tag.
  return ScanPerKind(c1, work, c2, setup, [](int) {}, ScanErrorKind, PlainEndLine("Update_Error"));
}

int Update_Sign(DbConnection& c1, char* work, DbConnection& c2) {
  const KindScanner setup{2, "nsmsign", g_nSignDays, 6, g_nSignMode};
  return ScanPerKind(c1, work, c2, setup, [](int) {}, ScanSignKind, PlainEndLine("Update_Sign"));
}

int Update_Take(DbConnection& c1, char* work, DbConnection& c2) {
  const KindScanner setup{0, "nsmtake", g_nTakeDays, 1, g_nTakeMode};
  // rec lives here and is captured by reference in both lambdas, so it adds up over all kinds. It
  // is logged only when ScanPerKind reaches the end line, which requires at least one kind.
  int rec = 0;
  return ScanPerKind(
      c1, work, c2, setup, [](int) {},
      [&rec](const DbConnection& kindC1, ScanRun& run, const MessModel& model, ScanForm form,
             const char* window, const char* code) {
        return ScanTakeKind(kindC1, run, model, form, window, code, rec);
      },
      [&rec](const ScanRun& run) {
        // The Rec figure counts rows read, so Rec minus ok minus err gives the rows that could not
        // be addressed.
        LogLine(nullptr, true, "End_Update_Take:Rec(%d),ok(%u),err(%u),%u ms", rec, run.ok(),
                run.errors(), run.ElapsedMs());
      });
}
