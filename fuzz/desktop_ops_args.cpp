// The desktop operations' argument records on any bytes: the call's
// arguments read as every record of the session, project and settings
// operations, then written and read back to the same record; the paths of a
// path check looked at with a stat that sees nothing. Never a crash.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/desktop_ops/path_exists.hpp"
#include "host/desktop_ops/project_records.hpp"
#include "host/desktop_ops/read_args.hpp"
#include "host/desktop_ops/session_records.hpp"
#include "host/desktop_ops/settings_records.hpp"
#include "shared/codec/codec.hpp"

namespace {

template <class R>
void round_trip(const nlohmann::json& args) {
  auto read = desktop_ops::read_args<R>("fuzz", args);
  if (!read) {
    if (!read.error().starts_with("invalid arguments for fuzz: ")) std::abort();
    return;
  }
  const nlohmann::json written = codec::to_tree(*read);
  auto again = desktop_ops::read_args<R>("fuzz", written);
  if (!again || codec::to_tree(*again) != written) std::abort();
}

template <class... R>
void every(const nlohmann::json& args) {
  (round_trip<R>(args), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  namespace s = desktop_ops::sessions;
  namespace p = desktop_ops::projects;
  namespace t = desktop_ops::settings;
  every<s::SessionId, s::Create, s::Rename, s::Reorder, s::Write, s::Resize, s::Attach,
        s::SelectShell, s::Active, s::Paths, s::Message, s::AtPath>(args);
  every<p::ProjectId, p::Rename, p::Persistent, p::Order, p::Folder, p::Open>(args);
  every<t::ShellId, t::Launcher, t::LauncherId, t::Theme, t::Threshold, t::Enabled, t::Prefs>(args);
  if (auto paths = desktop_ops::read_args<s::Paths>("paths_exist", args)) {
    desktop_ops::path_exists::Checker checker([](const std::string&) { return false; });
    const auto flags = checker.exist(paths->paths);
    if (flags.size() > desktop_ops::path_exists::max_paths) std::abort();
  }
  return 0;
}
