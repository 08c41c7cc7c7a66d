// Recognisers of the answers viewers' terminals send back: the input path
// matches them against the queries the program asked (`QueryClock`) and drops
// the unexpected ones, and drops mouse reports nobody asked for. Each takes
// one complete escape sequence as the viewer sent it and accepts exactly the
// forms listed.
#pragma once

#include <string_view>

namespace terminal_queries::reports {

// ESC [ ?opt digits ; digits R
bool is_cursor_report(std::string_view bytes);
// ESC [ (> or ?) (digits or ;)+ c
bool is_attributes_report(std::string_view bytes);
// ESC [ ? 997 ; (1 or 2) n
bool is_scheme_report(std::string_view bytes);
// ESC [ ? digits u
bool is_keyboard_report(std::string_view bytes);
// ESC ] (10, 11 or 12) ; value (BEL or ESC \), the value printable ASCII
// without blanks and not "?" (which would be a query).
bool is_color_report(std::string_view bytes);
// ESC [ I or ESC [ O
bool is_focus_report(std::string_view bytes);
// A mouse report in the SGR, urxvt or X10 form; always false while
// `tui_running` (a full-screen or inline program, which may have asked for
// mouse reports, runs: they are then not checked). X10's three characters
// (U+0020 to U+00FF) are read as UTF-8.
bool is_mouse_report(bool tui_running, std::string_view bytes);

}  // namespace terminal_queries::reports
