// GET /api/export.csv: one unit's trends or alarm history over a span as
// CSV (csv_text.h), made row by row from the history as the client takes
// it (export_stream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/board/site_board.h"
#include "host/web/export_stream.h"
#include "host/web/http_exchange.h"
#include "host/web/request_parsing.h"

namespace smd::web {

inline constexpr char kCsvType[] = "text/csv; charset=utf-8";
// Exports made at once; each holds a thread and a reader of the history.
inline constexpr int kMaxExports = 4;

struct ExportAsk {
  enum class What { kTrends, kAlarms, kAudit };
  std::size_t unit = 0;  // on the board
  What what = What::kTrends;
  bool unit_labels = false;  // the unit's own words, not English
  TimeSpan span;
};

// The ask a request's parameters make (unit, what, labels, from, to);
// nothing with `error` (a 400's or, for a unit it does not know, a
// 404's: `status`) when they make none.
std::optional<ExportAsk> ReadExportAsk(const HttpRequest& request, const SiteBoard& board,
                                       std::int64_t now, int& status, std::string& error);

// "unit-4-trends-2026-01-01-2026-12-31.csv": the unit, what, and the
// span's local days.
std::string ExportFileName(std::uint32_t data_id, ExportAsk::What what, const TimeSpan& span);

// The producer of the CSV, reading the history file at `history_path`
// with a connection of its own.
ExportStream::Producer TrendsCsv(const UnitPlace& place, const ExportAsk& ask,
                                 std::string history_path);
ExportStream::Producer AlarmsCsv(const UnitPlace& place, const ExportAsk& ask,
                                 std::string history_path);
// The audit trail's rows; none while the host keeps no audit trail (the
// route answers 501).
std::optional<ExportStream::Producer> AuditCsv(const UnitPlace& place, const ExportAsk& ask,
                                               const std::string& history_path);

}  // namespace smd::web
