// What one finished OSC body ("9;...", "777;notify;...", "99;...", "52;...")
// produces: a notice, a draft update, a clipboard text, or nothing. Internal
// to the notice parser.
#pragma once

#include <string_view>
#include <vector>

#include "host/terminal_notices/notice_parser.hpp"

namespace terminal_notices {

void read_osc_body(NoticeParser& parser, std::string_view body, std::vector<TerminalNotice>& found);

// Whether a body that begins with `first` may be one of those: the others
// (links, titles, colours) produce nothing.
bool may_be_read(char first);

}  // namespace terminal_notices
