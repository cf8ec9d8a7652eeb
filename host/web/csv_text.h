// CSV as RFC 4180 writes it: fields separated by commas, lines ended by
// CRLF, a field quoted when it holds a comma, a quote, CR or LF, and a
// quote inside doubled.
#pragma once

#include <string>
#include <vector>

namespace smd::web {

// UTF-8's byte order mark, first in an exported file: a spreadsheet
// opened on the file reads it as UTF-8 only then, and the units' own
// words are Chinese. CSV readers that know UTF-8 skip it.
inline constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// `field` as it goes between the commas.
std::string CsvField(const std::string& field);
// The fields and the line end, appended to `out`.
void AppendCsvRow(const std::vector<std::string>& fields, std::string& out);

}  // namespace smd::web
