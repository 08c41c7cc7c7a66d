// The unit file of the background host and its place.
//
// The unit stands where a per-user agent would on other systems:
//   ExecStart        runs the installed executable with "--host --service";
//   Restart=on-failure, RestartSec=2
//                    restarts the host unless it ended successfully, at most
//                    every 2 s, and StartLimitIntervalSec=0 keeps the manager
//                    from giving up after a burst of failures;
//   KillMode=process a stop signals only the host, never the terminal keeper
//                    it started (which shares its control group): the host
//                    hands the terminals over on SIGTERM and the keeper keeps
//                    the shells;
//   WantedBy=default.target
//                    starts it with the user's manager, that is at login.
#include <string>

#include "shared/codec/utf8.hpp"
#include "shared/service/service.hpp"

namespace service {

std::optional<std::string> exec_start_word(std::string_view path) {
  // The manager refuses an executable name holding a quote, an apostrophe, a
  // backslash or a control byte, whatever the escaping, and unit files are
  // UTF-8. In the quoted name a space needs nothing, "$" is taken literally
  // and "%" starts a specifier, so it is doubled.
  if (!codec::utf8::is_valid(path)) return std::nullopt;
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<std::string> agent_unit(const fs::path& exe) {
  const auto word = exec_start_word(exe.native());
  if (!word) {
    return base::fail(
        "The background host cannot run from a path with quotes, backslashes or control "
        "characters: " +
        exe.string());
  }
  return "# Quorvane's background host. Turn it off in the app's Settings.\n"
         "[Unit]\n"
         "Description=Quorvane background host\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=exec\n"
         "ExecStart=" +
         *word +
         " --host --service\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::optional<fs::path> unit_path(const Context& context) {
  if (!context.unit_dir) return std::nullopt;
  return *context.unit_dir / std::string(unit_name);
}

}  // namespace service
