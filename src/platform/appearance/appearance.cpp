/*
 * Answers whether the desktop wants a dark look by asking two sources in turn. prefers_dark()
 * takes the portal's answer when portal_scheme() gives dark or light; otherwise it runs
 * `gsettings` and keeps the parsed result for gnome_refresh. The bus connection is opened on first
 * need, kept in the Reader between calls and dropped when a call shows that it is gone. A failure
 * on the way ends as an empty optional, and with nothing from either source the answer is light.
 */
#include "platform/appearance/appearance.hpp"

#include <systemd/sd-bus.h>

#include <string>

#include "platform/user_services/child.hpp"

namespace platform::appearance {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// A portal answers at once or not at all; a busy bus must not hold the watch.
constexpr std::uint64_t kPortalTimeoutUs = 1'000'000;
constexpr std::chrono::milliseconds kGsettingsTimeout{2'000};

struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The value inside the reply's variant; older portals wrap it in a second one.
std::optional<std::uint32_t> read_value(sd_bus_message* reply) {
  // Each round looks one variant deep: when the number sits in two variants, the first round sees
  // contents "v" and enters, the second sees "u" and reads it. A third layer gives none.
  for (int depth = 0; depth < 2; ++depth) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(reply, nullptr, &contents) <= 0 || contents == nullptr) {
      return std::nullopt;
    }
    if (std::string_view(contents) == "u") {
      if (sd_bus_message_enter_container(reply, 'v', "u") < 0) return std::nullopt;
      std::uint32_t value = 0;
      if (sd_bus_message_read(reply, "u", &value) < 0) return std::nullopt;
      return value;
    }
    if (std::string_view(contents) != "v") return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'v', "v") < 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

struct Reader::Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

Reader::Reader() = default;
// Defined here, where Bus is complete, since the unique_ptr cannot destroy it through the header's
// forward declaration.
Reader::~Reader() = default;

std::optional<Scheme> read_gnome_value(std::string_view printed) {
  // The printed value ends in a newline, which would spoil the exact comparisons below; the single
  // quotes are part of what is compared.
  const std::string_view value = trim(printed);
  if (value == "'prefer-dark'") return Scheme::dark;
  if (value == "'prefer-light'" || value == "'default'") return Scheme::light;
  return std::nullopt;
}

std::optional<Scheme> Reader::portal_scheme() {
  if (!bus_) {
    auto bus = std::make_unique<Bus>();
    // On failure bus_ stays null, so the next call tries to open the bus again.
    if (sd_bus_open_user(&bus->bus) < 0) return std::nullopt;
    sd_bus_set_method_call_timeout(bus->bus, kPortalTimeoutUs);
    bus_ = std::move(bus);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int called = sd_bus_call_method(bus_->bus, kPortal, kPortalPath, kSettings, "Read", &error,
                                        &raw, "ss", kNamespace, kKey);
  // A portal without the setting answers with an error of its own; a bus
  // that went away is opened again next time.
  const bool bus_gone = called < 0 && !sd_bus_error_is_set(&error);
  // Freeing clears the error, so bus_gone has to be worked out before this.
  sd_bus_error_free(&error);
  if (called < 0) {
    if (bus_gone || !sd_bus_is_open(bus_->bus)) bus_.reset();
    return std::nullopt;
  }
  Message reply(raw);
  const auto value = read_value(reply.get());
  // Checked before the cast, so that only 0, 1 and 2 become a Scheme.
  if (!value || *value > 2) return std::nullopt;
  const auto scheme = static_cast<Scheme>(*value);
  // Given as none so that prefers_dark() goes on to GNOME's setting.
  if (scheme == Scheme::no_preference) return std::nullopt;
  return scheme;
}

bool Reader::prefers_dark() {
  if (auto scheme = portal_scheme()) return *scheme == Scheme::dark;
  if (gsettings_missing_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!gnome_read_at_ || now - *gnome_read_at_ >= gnome_refresh) {
    // Noted before the run, so failed runs count too: one that starts at 0 s and times out at 2 s
    // is not repeated before 5 s.
    gnome_read_at_ = now;
    user_services::Bounds bounds;
    bounds.timeout = kGsettingsTimeout;
    bounds.output_limit = 256;
    auto ran = user_services::run_bounded(
        {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}, bounds);
    if (!ran) {
      // No such program: nothing to ask again. A time-out may pass.
      if (ran.error().find("did not answer") == std::string::npos) gsettings_missing_ = true;
      gnome_.reset();
    } else {
      gnome_ = ran->success() ? read_gnome_value(ran->out) : std::nullopt;
    }
  }
  // An empty gnome_ is unequal to dark, so no answer means light.
  return gnome_ == Scheme::dark;
}

}  // namespace platform::appearance
