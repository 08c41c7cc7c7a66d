// Whether a chunk of output can end a title or folder report: every report
// ends with BEL or ESC '\', so a chunk with neither (and not completing an
// ESC that ended the output before it) leaves the last one found as it was.
// Most output, coloured text included, has neither, and the handler asks on
// every chunk before it reads the output tail again.
#pragma once

#include <string_view>

namespace output_parsers {

// True when `chunk` holds a BEL or an ESC '\', or begins with the '\' of an
// ESC '\' that `before` (the output read so far) ends with its ESC.
bool may_end_a_report(std::string_view before, std::string_view chunk);

}  // namespace output_parsers
