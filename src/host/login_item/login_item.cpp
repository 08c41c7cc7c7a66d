// Reading and switching the login item.
#include "host/login_item/login_item.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/dirs/dirs.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"

namespace login_item {
namespace {

// Whether the entry holds a line by which the desktop's settings switch it off.
bool hidden(std::string_view text) {
  while (!text.empty()) {
    // Takes one line per pass. A last line without a newline gives npos, so the rest is taken and
    // exactly text.size() dropped; npos + 1 would wrap to 0 and the loop would never end.
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The whole line must match, so "Hidden = true" does not count, and the group it stands in is
    // not looked at.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

Context Context::system(const std::optional<fs::path>& running_exe) {
  Context context;
  auto exe = running_exe ? base::Result<fs::path>(*running_exe) : host_files::current_exe();
  // Outside an app bundle app_exe stays empty, which state() reports as unavailable and set()
  // refuses.
  if (exe && host_files::app_bundle_of(*exe)) context.app_exe = *exe;
  if (auto config = platform::dirs::config_home()) context.autostart_dir = *config / "autostart";
  return context;
}

std::optional<fs::path> entry_path(const Context& context) {
  if (!context.autostart_dir) return std::nullopt;
  return *context.autostart_dir / std::string(entry_name);
}

service::BackgroundState state(const Context& context) {
  const auto path = entry_path(context);
  if (!path || !context.app_exe) return service::BackgroundState::unavailable;
  auto text = host_files::read_whole_file(*path);
  if (!text) {
    std::error_code error;
    // An entry that cannot be read still counts as on if something lies at the path.
    // symlink_status does not follow links, so a dangling one counts too.
    return fs::exists(fs::symlink_status(*path, error)) ? service::BackgroundState::on
                                                        : service::BackgroundState::off;
  }
  return hidden(*text) ? service::BackgroundState::needs_approval : service::BackgroundState::on;
}

Status status(const Context& context) {
  const auto current = state(context);
  return Status{
      .enabled = current == service::BackgroundState::on ||
                 current == service::BackgroundState::needs_approval,
      .available = current != service::BackgroundState::unavailable,
      .drawbacks = "",
  };
}

base::Result<service::BackgroundState> set(const Context& context, bool enabled) {
  const auto path = entry_path(context);
  if (!path) return base::fail("no home folder");
  // Checked for switching off as well, so without an app executable an existing entry stays in
  // place.
  if (!context.app_exe) return base::fail("The login item needs the installed app");
  if (enabled) {
    auto text = autostart_entry(*context.app_exe);
    if (!text) return std::move(text).take_error();
    // The whole file is replaced, so a line that hid the old entry goes with it and needs_approval
    // is cleared.
    if (auto written = host_files::replace_file_atomically(*path, *text); !written) {
      return std::move(written).take_error();
    }
  } else if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    // ENOENT does not get here: an absent entry is already off, so switching off twice succeeds.
    return base::fail("remove " + path->string() + ": " + std::generic_category().message(errno));
  }
  // The entry just written is never hidden, so there is no settings page to
  // open for approval here.
  return state(context);
}

}  // namespace login_item
