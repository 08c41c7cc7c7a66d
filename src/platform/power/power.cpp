/*
 * Asks logind over the system bus for an inhibitor lock and hands it back as a descriptor the
 * caller owns. The probe and the request each open a connection of their own and first ask the bus
 * daemon whether logind's name has an owner. The lock outlasts that connection because its
 * descriptor is duplicated before the reply is freed.
 */
#include "platform/power/power.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace platform::power {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

base::Result<Bus> open_system_bus() {
  sd_bus* raw = nullptr;
  const int opened = sd_bus_open_system(&raw);
  // sd-bus answers a negative errno value and not through errno, hence the sign change.
  if (opened < 0) return base::fail(std::string("no system bus: ") + std::strerror(-opened));
  return Bus(raw);
}

// Asks the bus daemon, not logind, so the question itself cannot start the service. A failed call
// counts as no owner.
bool has_owner(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int called =
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &raw, "s", kService);
  sd_bus_error_free(&error);
  if (called < 0) return false;
  Message reply(raw);
  // sd-bus stores a "b" as an int; a C++ bool here would be written past its end.
  int owned = 0;
  return sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned != 0;
}

}  // namespace

std::string_view what(Hold hold) {
  return hold == Hold::system ? "idle:sleep" : "idle";
}

bool logind_present() {
  auto bus = open_system_bus();
  return bus && has_owner(bus->get());
}

base::Result<posix::UniqueFd> inhibit(Hold hold) {
  auto bus = open_system_bus();
  if (!bus) return std::move(bus).take_error();
  if (!has_owner(bus->get())) return base::fail("logind is not running");
  const std::string what_text(what(hold));
  const std::string who_text(who);
  const std::string why_text(why);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int called =
      sd_bus_call_method(bus->get(), kService, kPath, kManager, "Inhibit", &error, &raw, "ssss",
                         what_text.c_str(), who_text.c_str(), why_text.c_str(), "block");
  if (called < 0) {
    // Copied first, because freeing the error also frees its message.
    std::string text = error.message ? error.message : std::strerror(-called);
    sd_bus_error_free(&error);
    return base::fail("logind refused the inhibitor: " + text);
  }
  sd_bus_error_free(&error);
  Message reply(raw);
  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) {
    return base::fail("logind answered the inhibitor without a descriptor");
  }
  // The message owns its descriptor and closes it with the message.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0)
    return base::fail(std::string("could not keep the inhibitor: ") + std::strerror(errno));
  // The copy is numbered 3 or higher, clear of the standard streams, and close-on-exec, so a
  // program started later cannot keep the lock held.
  return posix::UniqueFd(own);
}

}  // namespace platform::power
