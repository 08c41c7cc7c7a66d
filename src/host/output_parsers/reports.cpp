// Titles and working directories from one reading of a text: the output
// handler asks for both after every chunk that may end a report. A body
// that names neither begins with neither "0;" nor "2;" (a title) nor "7;"
// nor "9;9;" (a folder), and whatever the readers do after it only keeps
// them from taking a later OSC, never gives them one: a text whose OSCs all
// begin otherwise (the links of coloured output) holds no report, which one
// search for ']' tells.
#include "host/output_parsers/osc_start.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "host/output_parsers/report_readers.hpp"

namespace output_parsers {

namespace {

bool may_hold_reports(std::string_view text) {
  for (std::size_t at = find_osc_start(text, 0); at != std::string_view::npos;
       at = find_osc_start(text, at + 1)) {
    if (at + 2 >= text.size()) return false;
    const char first = text[at + 2];
    if (first == '0' || first == '2' || first == '7' || first == '9') return true;
  }
  return false;
}

}  // namespace

Reports parse_reports(std::string_view text, HostNameReader host_name) {
  if (!may_hold_reports(text)) return {};
  const ReportBodies bodies = report_bodies(text);
  return {titles_of(bodies.titles), directories_of(bodies.directories, host_name)};
}

}  // namespace output_parsers
