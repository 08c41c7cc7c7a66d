/*
 * Asks the user whether to start the host, and remembers a choice not to be asked again in a small
 * settings file. wait_for_user() blocks its thread until start_host() or stop() wakes it through
 * one condition variable. set() sends each state out through the emitter and keeps it for
 * current().
 */
#include "app/client/host_prompt.hpp"

#include <fstream>
#include <sstream>

#include "shared/codec/codec.hpp"
#include "shared/debug/log.hpp"

namespace client {
namespace {

struct ClientSettings {
  std::optional<bool> dont_ask;
};

}  // namespace
}  // namespace client

template <>
struct codec::Describe<client::ClientSettings> {
  using R = client::ClientSettings;
  static constexpr std::string_view name = "ClientSettings";
  static constexpr auto fields = codec::Fields{
      codec::field("dontAsk", &R::dont_ask),
  };
};

namespace client {

bool dont_ask_from_text(std::string_view text) {
  auto settings = codec::from_text<ClientSettings>(text);
  // Unreadable text or a missing key counts as false, so the user is asked.
  return settings && settings->dont_ask.value_or(false);
}

bool read_dont_ask(const std::optional<std::filesystem::path>& local_dir) {
  if (!local_dir) return false;
  std::ifstream in(*local_dir / client_settings_file, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return dont_ask_from_text(text.str());
}

base::Result<void> save_dont_ask(const std::optional<std::filesystem::path>& local_dir) {
  if (!local_dir) return base::fail("no local app data folder");
  std::error_code error;
  std::filesystem::create_directories(*local_dir, error);
  if (error) return base::fail(error.message());
  std::filesystem::path path = *local_dir / client_settings_file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return base::fail("cannot write " + path.string());
  out << codec::to_pretty(ClientSettings{true});
  // Output is buffered, so a failed write may show only at the flush.
  if (!out.flush()) return base::fail("cannot write " + path.string());
  return {};
}

HostPrompt::HostPrompt(Emit emit, LocalDir local_dir)
    : emit_(std::move(emit)),
      local_dir_(std::move(local_dir)),
      current_("host status", nlohmann::json{{"state", "connecting"}}) {}

void HostPrompt::set(const std::string& state) {
  nlohmann::json value{{"state", state}, {"dontAsk", read_dont_ask(local_dir_())}};
  debug::log("client", "host connection: " + state);
  *current_.lock() = value;
  // The value is stored first, so a current() call made in answer to this already gives the new
  // state.
  emit_(value);
}

nlohmann::json HostPrompt::current() {
  return *current_.lock();
}

void HostPrompt::start_host(bool dont_ask) {
  if (dont_ask) {
    if (auto saved = save_dont_ask(local_dir_()); !saved) {
      debug::log("client", "could not save client.json: " + saved.error());
    }
  }
  // The choice is saved even when nobody is waiting; the wake is dropped then, so it cannot answer
  // a later prompt.
  if (!asking_.load()) return;
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

bool HostPrompt::wait_for_user(const std::string& state, const std::function<void()>& show) {
  if (read_dont_ask(local_dir_())) return true;
  show();
  {
    std::lock_guard lock(wake_mutex_);
    // Cleared before asking_ is set and the state goes out, so a start pressed as soon as the
    // prompt appears is kept.
    woken_ = false;
  }
  asking_.store(true);
  set(state);
  std::unique_lock lock(wake_mutex_);
  // The predicate also catches a wake or a stop that came before this wait began.
  wake_cv_.wait(lock, [&] { return woken_ || stopped_; });
  woken_ = false;
  asking_.store(false);
  return !stopped_;
}

void HostPrompt::stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopped_ = true;
  }
  wake_cv_.notify_all();
}

}  // namespace client
