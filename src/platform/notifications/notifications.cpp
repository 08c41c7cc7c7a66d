// One notice over sd-bus: a private connection to the session bus, the
// signals of the notification service watched before the notice is posted
// (so that a quick click is not missed), Notify, then the wait.
#include "platform/notifications/notifications.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::notifications {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a click on the notice itself invokes.
constexpr const char* kDefaultAction = "default";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// sd-bus returns negative errno values, hence the sign change: code -2 after "no session bus"
// gives "no session bus: No such file or directory".
std::string failure(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(-code);
}

// What the signals said about our notice; its id is known once Notify
// answered, and a signal may come before that is read.
struct Watch {
  // Zero until Notify's answer is read straight into it.
  std::uint32_t id = 0;
  // Set once id is valid; until then the handlers store ids instead of comparing them.
  bool known = false;
  bool clicked = false;
  bool closed = false;
  // Signals for ids not known yet, kept until Notify's answer names ours.
  std::uint32_t early_click = 0;
  std::uint32_t early_close = 0;
};

// Runs inside the bus's message processing, with the Watch of the post() call as data. It returns
// 0 even for a message it cannot read, so an odd signal does not end the wait as an error.
int on_action(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(message, "us", &id, &key) < 0 || key == nullptr) return 0;
  if (std::strcmp(key, kDefaultAction) != 0) return 0;
  // The signal reaches every listener on the bus, so it may concern another program's notice; only
  // the id tells.
  if (!watch.known) {
    watch.early_click = id;
  } else if (id == watch.id) {
    watch.clicked = true;
  }
  return 0;
}

// The reason is read because it is part of the message, but dismissal and expiry both count as
// closed.
int on_closed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return 0;
  if (!watch.known) {
    watch.early_close = id;
  } else if (id == watch.id) {
    watch.closed = true;
  }
  return 0;
}

// Whether the service reads bodies as markup (its capabilities list
// "body-markup"). A service that does not say reads plain text.
bool reads_markup(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply_raw = nullptr;
  const int called = sd_bus_call_method(bus, kService, kPath, kInterface, "GetCapabilities", &error,
                                        &reply_raw, "");
  // Nothing reads the error text: a failed call just means plain text.
  sd_bus_error_free(&error);
  if (called < 0) return false;
  Message reply(reply_raw);
  if (sd_bus_message_enter_container(reply.get(), 'a', "s") < 0) return false;
  const char* capability = nullptr;
  // Returns 0 at the end of the array and a negative value on a bad message; both end the search
  // with false.
  while (sd_bus_message_read(reply.get(), "s", &capability) > 0) {
    if (capability != nullptr && std::strcmp(capability, "body-markup") == 0) return true;
  }
  return false;
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

base::Result<Response> post(const Notice& notice) {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_user(&raw); r < 0) return base::fail(failure("no session bus", r));
  // Declared before the slots and messages, so it is destroyed after them and the connection
  // outlives what hangs on it.
  Bus bus(raw);

  // The handlers hold a pointer to this, so it is declared before the slots: they are released
  // first, and no handler can see a dead Watch.
  Watch watch;
  Slot action_slot;
  Slot closed_slot;
  if (notice.wait) {
    sd_bus_slot* slot = nullptr;
    if (int r = sd_bus_match_signal(bus.get(), &slot, kService, kPath, kInterface, "ActionInvoked",
                                    on_action, &watch);
        r < 0) {
      return base::fail(failure("could not watch the notification service", r));
    }
    // Owned at once, because the second match below reuses the same pointer variable.
    action_slot.reset(slot);
    if (int r = sd_bus_match_signal(bus.get(), &slot, kService, kPath, kInterface,
                                    "NotificationClosed", on_closed, &watch);
        r < 0) {
      return base::fail(failure("could not watch the notification service", r));
    }
    closed_slot.reset(slot);
  }

  sd_bus_message* call_raw = nullptr;
  if (int r = sd_bus_message_new_method_call(bus.get(), &call_raw, kService, kPath, kInterface,
                                             "Notify");
      r < 0) {
    return base::fail(failure("could not build the notice", r));
  }
  Message call(call_raw);
  // Asked anew for each notice, at the cost of one more round trip before Notify.
  const std::string body = reads_markup(bus.get()) ? escape_markup(notice.body) : notice.body;
  // The arguments must follow the order of Notify's signature, susssasa{sv}i. The 0 means that no
  // earlier notice is replaced, and the empty string that no icon is named.
  int r = sd_bus_message_append(call.get(), "susss", notice.app_name.c_str(), std::uint32_t{0}, "",
                                notice.title.c_str(), body.c_str());
  // Actions: key and label pairs; only a waiting notice offers a click.
  if (r >= 0 && notice.wait) {
    r = sd_bus_message_append(call.get(), "as", 2, kDefaultAction, "Open");
  } else if (r >= 0) {
    // The array must be appended even when empty, or the arguments after it would not fit the
    // signature.
    r = sd_bus_message_append(call.get(), "as", 0);
  }
  if (r >= 0) {
    // One entry of the hints dictionary: its key, the type held in the variant, then the value.
    r = sd_bus_message_append(call.get(), "a{sv}", 1, "desktop-entry", "s",
                              notice.desktop_entry.c_str());
  }
  // An expiry of -1 leaves the time on screen to the service.
  if (r >= 0) r = sd_bus_message_append(call.get(), "i", std::int32_t{-1});
  // After a failed append the later ones are skipped, so this one check covers them all.
  if (r < 0) return base::fail(failure("could not build the notice", r));

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply_raw = nullptr;
  r = sd_bus_call(bus.get(), call.get(), 0, &error, &reply_raw);
  if (r < 0) {
    // Copied before the error is freed, since the message belongs to it.
    std::string text = error.message != nullptr ? error.message : failure("Notify failed", r);
    sd_bus_error_free(&error);
    return base::fail(std::move(text));
  }
  Message reply(reply_raw);
  if (r = sd_bus_message_read(reply.get(), "u", &watch.id); r < 0) {
    return base::fail(failure("the notification service answered oddly", r));
  }
  if (!notice.wait) return Response::none;
  watch.known = true;
  // Settles what came early: with early_click 7 and an answer of 7 the notice counts as clicked
  // and the loop below is skipped; with 5 the click was for another notice. Zero is ruled out
  // because it is also the value of an early field that was never set.
  watch.clicked = watch.early_click == watch.id && watch.id != 0;
  watch.closed = watch.early_close == watch.id && watch.id != 0;

  // The handlers change these flags only from within sd_bus_process(), on this thread, so no lock
  // is needed.
  while (!watch.clicked && !watch.closed) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return Response::none;  // the bus went away
    // A message was handled and more may be queued, so the flags are checked again before any
    // sleep.
    if (r > 0) continue;
    // Sleeps without a time limit; a notice that is neither clicked nor closed holds the caller
    // for as long as the bus lasts.
    if (sd_bus_wait(bus.get(), UINT64_MAX) < 0) return Response::none;
  }
  // When both were seen, the click wins.
  return watch.clicked ? Response::clicked : Response::closed;
}

}  // namespace platform::notifications
