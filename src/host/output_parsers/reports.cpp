// Titles and working directories from one reading of a text: the output
// handler asks for both after every chunk that may end a report.
#include "host/output_parsers/output_parsers.hpp"
#include "host/output_parsers/report_readers.hpp"

namespace output_parsers {

Reports parse_reports(std::string_view text, HostNameReader host_name) {
  const ReportBodies bodies = report_bodies(text);
  return {titles_of(bodies.titles), directories_of(bodies.directories, host_name)};
}

}  // namespace output_parsers
