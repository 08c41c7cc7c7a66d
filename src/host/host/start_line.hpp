// The line a headless host writes once it owns (or gave up on) the control
// socket, naming the process, its data directory and its arguments, so that
// a headless log shows at a glance which start wrote what follows.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "host/host/start_kind.hpp"

namespace host {

// Texts as a bracketed list of quoted texts: ["quorvane", "--host"]; quotes,
// backslashes and control characters escaped (\", \\, \n, \u{1b}), invalid
// UTF-8 replaced.
std::string quoted_list(Args args);

// "headless host started pid={} session=? sid=? integrity=? LOCALAPPDATA={}
// USERPROFILE={} app_data_dir={} args={}": no login session, sid or
// integrity level exists here; unset variables show "?".
std::string start_line(int pid, const std::filesystem::path& data_dir, Args args);

// Logs start_line for this process in category "headless".
void log_start_line(const std::filesystem::path& data_dir, Args args);

}  // namespace host
