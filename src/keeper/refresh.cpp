// Requests from a connection in the role "replace": a hand-off (a new copy
// of the application asks the current one to hand its sessions over) and a
// refresh (the command line announces that the application is about to be
// closed and must come back clean, without counting as a crash). Everything
// else from such a connection is dropped.
#include "keeper/server.hpp"
#include "shared/debug/format.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace keeper::server {

namespace {

namespace control = keeper_protocol::control;

std::string describe_app(const State& state) {
  return state.app ? "Some(" + std::to_string(state.app_pid) + ")" : "None";
}

}  // namespace

void Host::on_replace_frame(const SenderRef& sender,
                            const std::optional<keeper_protocol::Frame>& frame, std::uint32_t pid,
                            const std::string& exe) {
  if (!frame) return;
  const auto* message = std::get_if<keeper_protocol::Control>(&*frame);
  if (message == nullptr) return;

  if (std::holds_alternative<control::BeginHandoff>(*message)) {
    auto state = lock();
    state->lifecycle.handoff = true;
    std::optional<std::uint32_t> app_pid;
    if (state->app) app_pid = state->app_pid;
    std::string app = describe_app(*state);
    state->send_to_app(control::PrepareHandoff{});
    log(debug::format("handoff requested by pid={} exe={}, app={}", pid, exe, app));
    send_control(*sender, control::HandoffStarted{app_pid});
    return;
  }

  if (const auto* refresh = std::get_if<control::Refresh>(message)) {
    auto state = lock();
    std::optional<std::uint32_t> app_pid;
    if (state->app) app_pid = state->app_pid;
    if (app_pid == refresh->app_pid) {
      state->lifecycle.refresh_pid = refresh->app_pid;
      state->lifecycle.refresh_asked_at = state->now();
      log(
          debug::format("refresh asked by pid={}: app pid={} is about to be closed, and comes "
                        "back clean, not counted as a crash",
                        pid, refresh->app_pid));
    } else {
      log(debug::format("refresh asked by pid={} for pid={}, but the app is {}: not taken", pid,
                        refresh->app_pid, describe_app(*state)));
    }
    send_control(*sender, control::Refreshing{app_pid});
  }
}

}  // namespace keeper::server
