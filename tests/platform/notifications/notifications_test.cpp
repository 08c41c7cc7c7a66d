// Notices on a private session bus: a notification server of the test's own
// that reads bodies as markup gets program text escaped, one that does not
// gets it as it is.
#include "platform/notifications/notifications.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Posts a notice to a notification server run by the test itself and compares the body that
// arrives with the expected one. The binary runs itself again under dbus-run-session, and this
// variable tells the inner run from the outer, so the server claims its name on a private bus. The
// server answers on its own thread while the test thread posts, and is stopped before its record
// is read.
constexpr const char* on_private_bus = "QUORVANE_TEST_ON_PRIVATE_BUS";

TEST(EscapeMarkup, WritesTheThreeMarkupCharactersAsEntities) {
  // Text that already looks like an entity is escaped again, and double quotes pass through
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a & b", "a &amp; b"},
      {"<a href=\"x\">t</a>", "&lt;a href=\"x\"&gt;t&lt;/a&gt;"},
      {"<img src=x>", "&lt;img src=x&gt;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::notifications::escape_markup(in), out);
}

// A notification server on the session bus: lists its capabilities and
// keeps the body of every Notify.
class Server {
 public:
  explicit Server(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {}
  ~Server() { stop(); }

  bool start() {
    if (sd_bus_open_user(&bus_) < 0) return false;
    // The object is added before the name is requested, so a client that finds the name also finds
    // something to answer it.
    if (sd_bus_add_object(bus_, nullptr, "/org/freedesktop/Notifications", &Server::handle, this) <
        0) {
      return false;
    }
    if (sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) return false;
    thread_ = std::thread([this] {
      while (!stopping_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        // Reached only when nothing was pending. The wait is at most 50000 microseconds, so the
        // loop looks at stopping_ again within about 50 ms even on an idle bus.
        if (r == 0) sd_bus_wait(bus_, 50000);
      }
    });
    return true;
  }
  // The thread is joined before the connection is closed, since the loop uses bus_ until it
  // returns. A second call does nothing, which matters because posted_body calls this and the
  // destructor calls it again.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  // Runs on the server's thread. A positive result marks the call as handled; 0 leaves the message
  // to sd-bus.
  static int handle(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& self = *static_cast<Server*>(data);
    const char* iface = "org.freedesktop.Notifications";
    if (sd_bus_message_is_method_call(m, iface, "GetCapabilities")) {
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(m, &reply);
      sd_bus_message_open_container(reply, 'a', "s");
      for (const auto& c : self.capabilities_) sd_bus_message_append(reply, "s", c.c_str());
      sd_bus_message_close_container(reply);
      sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    if (sd_bus_message_is_method_call(m, iface, "Notify")) {
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      std::uint32_t replaces = 0;
      sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
      {
        std::lock_guard lock(self.mutex_);
        // The string read from the message belongs to the message, so it is copied here to outlive
        // it.
        self.bodies_.push_back(body ? body : "");
      }
      return sd_bus_reply_method_return(m, "u", std::uint32_t{7});
    }
    return 0;
  }

  std::vector<std::string> capabilities_;
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

std::string posted_body(std::vector<std::string> capabilities) {
  Server server(std::move(capabilities));
  EXPECT_TRUE(server.start());
  platform::notifications::Notice notice;
  notice.app_name = "Quorvane";
  notice.desktop_entry = "com.quorvane.desktop";
  notice.title = "build finished";
  notice.body = "<a href=\"https://x\">tab</a> & <img src=y>";
  auto posted = platform::notifications::post(notice);
  EXPECT_TRUE(posted) << posted.error();
  server.stop();
  auto bodies = server.bodies();
  // A placeholder keeps "no Notify arrived" distinct from a notice with an empty body.
  return bodies.empty() ? std::string("(none)") : bodies.back();
}

TEST(Notifications, ProgramTextIsEscapedForAServerThatReadsMarkup) {
  // The outer run checks only that the inner one exits with 0; the body checks below happen in the
  // inner run.
  if (std::getenv(on_private_bus) == nullptr) {
    // Again, alone, under a private session bus.
    const std::string command = std::string("env ") + on_private_bus +
                                "=1 dbus-run-session -- /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=Notifications.* >/dev/null 2>&1";
    // /proc/<pid>/exe names this very binary while it runs.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  EXPECT_EQ(posted_body({"body", "body-markup", "actions"}),
            "&lt;a href=\"https://x\"&gt;tab&lt;/a&gt; &amp; &lt;img src=y&gt;");
  EXPECT_EQ(posted_body({"body", "actions"}), "<a href=\"https://x\">tab</a> & <img src=y>");
}

}  // namespace
