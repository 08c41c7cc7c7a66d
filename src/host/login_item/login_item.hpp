// The login item: an XDG autostart entry that makes the user's desktop open
// the Quorvane window at login. It is separate from the background host,
// which starts a headless host; this starts the application itself.
//
// Its state is a `service::BackgroundState` read from the entry file alone:
// absent is off; present is on, unless the user's desktop settings have
// hidden it ("Hidden=true" or "X-GNOME-Autostart-enabled=false"), which reads
// as needing approval; and a development build (no install tree) or an
// unknown home folder makes it unavailable. Plain blocking calls for any
// thread; nothing is kept in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/service/service.hpp"

namespace login_item {

namespace fs = std::filesystem;

// The entry's file name in the autostart folder.
inline constexpr std::string_view entry_name = "com.quorvane.desktop.desktop";

struct Context {
  // The executable the entry opens: the running one, when it lies in an
  // install tree.
  std::optional<fs::path> app_exe;
  // $XDG_CONFIG_HOME/autostart; none without a home folder.
  std::optional<fs::path> autostart_dir;

  // The running executable's places; `running_exe`, when given, stands for
  // the running executable (a test's copy in an install tree).
  static Context system(const std::optional<fs::path>& running_exe = std::nullopt);
};

// The desktop operation's status record.
struct Status {
  bool enabled = false;  // on or needs approval
  bool available = false;
  std::string drawbacks;  // always empty here
};

// The entry's text for one executable, or "the app's path cannot be written
// in an autostart entry" for a path that is not UTF-8 or holds control
// characters other than tab, line feed and carriage return.
base::Result<std::string> autostart_entry(const fs::path& exe);

// The path as the Exec= value: one quoted argument, with the quoting rule's
// escapes and then the string escapes applied, and "%" doubled.
std::string exec_value(std::string_view path);

std::optional<fs::path> entry_path(const Context& context);

service::BackgroundState state(const Context& context);

Status status(const Context& context);

// Writes (on) or removes (off) the entry, atomically; the resulting state or
// an error: "no home folder", "The login item needs the installed app", or
// the file system's error text.
base::Result<service::BackgroundState> set(const Context& context, bool enabled);

}  // namespace login_item

template <>
struct codec::Describe<login_item::Status> {
  using R = login_item::Status;
  static constexpr std::string_view name = "LoginItemStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("enabled", &R::enabled),
      codec::field("available", &R::available),
      codec::field("drawbacks", &R::drawbacks),
  };
};
