// Each operation reads its record and calls Core, the firewall's verdict,
// the notifications or the updater.
#include "host/desktop_ops/devices.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_notices/completion.hpp"
#include "host/desktop_ops/group.hpp"
#include "host/firewall/verdict.hpp"
#include "host/rt/rt.hpp"
#include "host/updater/updater.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/port_bridge.hpp"

namespace desktop_ops::devices {

struct DeviceId {
  std::string device_id;
};
struct Token {
  std::string token;
};
struct CustomRelays {
  std::vector<std::string> urls;
  std::optional<std::string> token;
};
// Without a device id the reload is asked for with none, which `reload_port_bridges` accepts.
struct Reload {
  std::optional<std::string> device_id;
};
struct Bridging {
  std::string device_id;
  models::DevicePortBridging bridging;
};
struct Notice {
  std::string notice_id;
  std::string session_id;
  std::string project_id;
  std::string title;
  std::string body;
};

}  // namespace desktop_ops::devices

// Describes a record to the codec by its JSON names and members. The specialization must be
// written in a namespace that encloses `codec`, so `desktop_ops::devices` is closed above and
// reopened below. It must also come before any use that would instantiate it. `T` lets the field
// lists name members briefly.
#define QUORVANE_RECORD(R, ...)                                \
  template <>                                                  \
  struct codec::Describe<desktop_ops::devices::R> {            \
    using T = desktop_ops::devices::R;                         \
    static constexpr std::string_view name = #R;               \
    static constexpr auto fields = codec::Fields{__VA_ARGS__}; \
  }

QUORVANE_RECORD(DeviceId, codec::field("deviceId", &T::device_id));
QUORVANE_RECORD(Token, codec::field("token", &T::token));
QUORVANE_RECORD(CustomRelays, codec::field("urls", &T::urls), codec::field("token", &T::token));
QUORVANE_RECORD(Reload, codec::field("deviceId", &T::device_id));
QUORVANE_RECORD(Bridging, codec::field("deviceId", &T::device_id),
                codec::field("bridging", &T::bridging));
QUORVANE_RECORD(Notice, codec::field("noticeId", &T::notice_id),
                codec::field("sessionId", &T::session_id),
                codec::field("projectId", &T::project_id), codec::field("title", &T::title),
                codec::field("body", &T::body));

#undef QUORVANE_RECORD

namespace desktop_ops::devices {

namespace op {
// Each line ties an operation's type to its name, its argument record and its lane. An operation
// is reached only if it is also listed in `All`, which both `kind` and `run` search, and it needs
// an overload in `Handlers`.
QUORVANE_DESKTOP_OP(StartPairing, "start_pairing", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(EndPairing, "end_pairing", Token, inline_lane);
QUORVANE_DESKTOP_OP(RetryOverlay, "retry_overlay", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(SetCustomRelays, "set_custom_relays", CustomRelays, inline_lane);
QUORVANE_DESKTOP_OP(RevokeDevice, "revoke_device", DeviceId, inline_lane);
QUORVANE_DESKTOP_OP(ClearAccountCa, "clear_account_ca", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(TrustAccountCa, "trust_account_ca", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(SetDevicePortBridging, "set_device_port_bridging", Bridging, inline_lane);
// Waits up to 5 s for the gate.
QUORVANE_DESKTOP_OP(ReloadPortBridges, "reload_port_bridges", Reload, blocking);
QUORVANE_DESKTOP_OP(RefreshFirewall, "refresh_firewall", NoArgs, blocking);
QUORVANE_DESKTOP_OP(AllowThroughFirewall, "allow_through_firewall", NoArgs, blocking);
QUORVANE_DESKTOP_OP(DismissFirewallPrompt, "dismiss_firewall_prompt", NoArgs, inline_lane);
QUORVANE_DESKTOP_OP(NotifyCompletion, "notify_completion", Notice, inline_lane);
QUORVANE_DESKTOP_OP(UpdateStatus, "update_status", NoArgs, inline_lane);
// This operation and the next wait for the updater through `rt::block_on`, so they belong on the
// blocking lane.
QUORVANE_DESKTOP_OP(CheckForUpdate, "check_for_update", NoArgs, blocking);
QUORVANE_DESKTOP_OP(InstallUpdate, "install_update", NoArgs, blocking);

using All = std::tuple<StartPairing, EndPairing, RetryOverlay, SetCustomRelays, RevokeDevice,
                       ClearAccountCa, TrustAccountCa, SetDevicePortBridging, ReloadPortBridges,
                       RefreshFirewall, AllowThroughFirewall, DismissFirewallPrompt,
                       NotifyCompletion, UpdateStatus, CheckForUpdate, InstallUpdate>;
}  // namespace op

namespace {

// Turns a result without a value into an outcome: the error is passed on, and success becomes an
// empty JSON tree.
Outcome done(base::Result<void> result) {
  if (!result) return std::move(result).take_error();
  return codec::JsonTree();
}

// Reads the firewall's verdict for the host's port again, keeps it and
// shows it to every window and client. There is no per-application
// firewall here: the verdict is "unsupported".
void refresh_firewall(core::Core& core) {
  auto& remote = core.remote_access();
  // The verdict is stored before the broadcast, so what is sent out already reflects it.
  remote.set_firewall_status(firewall::status_for(remote.configured_port(), {}));
  core.broadcast();
}

// Made anew for each call of `run` and holding only references, so it must not outlive that call.
// The operation's type picks the overload; it keeps apart operations that share a record, such as
// the many that take `NoArgs`.
struct Handlers {
  Services& services;
  const std::string& label;

  core::Core& core() { return *services.core; }

  // A host may have no updater. The three update operations go through here, so they all answer
  // that case with the same error.
  base::Result<updater::Updater*> updater() {
    if (!services.updater) return base::fail("this host does not update itself");
    return services.updater.get();
  }

  // The new pairing is started before the old token is looked at, so if starting fails the window
  // keeps its earlier token and that pairing is not ended.
  Outcome operator()(op::StartPairing, NoArgs) {
    auto payload = core().pairing().start_pairing();
    if (!payload) return std::move(payload).take_error();
    // The window's earlier dialog is gone: its token goes with it.
    if (auto old = services.pairing->replace(label, payload->pairing_token)) {
      core().pairing().end_pairing(*old);
    }
    return codec::to_json_tree(*payload);
  }
  // The dialog that showed the token is closed: a device presenting it
  // from now on is refused. A token the window no longer holds (used,
  // replaced, or never its own) is left alone.
  Outcome operator()(op::EndPairing, Token a) {
    // `release` decides whether the token was this window's; only then is the pairing ended. The
    // reply is the same either way, so closing a dialog twice is no error.
    if (services.pairing->release(label, a.token)) core().pairing().end_pairing(a.token);
    return codec::JsonTree();
  }
  Outcome operator()(op::RetryOverlay, NoArgs) {
    core().overlay().retry_overlay();
    return codec::JsonTree();
  }
  Outcome operator()(op::SetCustomRelays, CustomRelays a) {
    return done(core().overlay().set_custom_relays(a.urls, a.token));
  }
  // On this computer only: a device the account still lists is refused
  // its certificate here, then removed.
  Outcome operator()(op::RevokeDevice, DeviceId a) {
    // If the refusal fails, the operation stops with its error and the device is not removed.
    // Removing it first could leave a listed device able to get a certificate again.
    if (auto refused = core().pairing().refuse_certificates_for_removal(a.device_id); !refused) {
      return std::move(refused).take_error();
    }
    return done(core().pairing().revoke_device(a.device_id));
  }
  Outcome operator()(op::ClearAccountCa, NoArgs) { return done(core().remove_account_ca_here()); }
  Outcome operator()(op::TrustAccountCa, NoArgs) { return done(core().trust_account_ca_again()); }
  Outcome operator()(op::SetDevicePortBridging, Bridging a) {
    return done(core().bridges().set_device_port_bridging(a.device_id, a.bridging));
  }
  Outcome operator()(op::ReloadPortBridges, Reload a) {
    core().bridges().reload_port_bridges(a.device_id);
    return codec::JsonTree();
  }
  // Runs the same steps as `AllowThroughFirewall`; only the name the window asks by differs.
  Outcome operator()(op::RefreshFirewall, NoArgs) {
    refresh_firewall(core());
    return codec::JsonTree();
  }
  Outcome operator()(op::AllowThroughFirewall, NoArgs) {
    // Nothing keeps the companions out here; the verdict is read again
    // and shown, as after any request.
    refresh_firewall(core());
    return codec::JsonTree();
  }
  Outcome operator()(op::DismissFirewallPrompt, NoArgs) {
    auto& remote = core().remote_access();
    auto status = remote.firewall_status(remote.configured_port());
    // Only the prompt flag of the stored verdict changes; the rest is written back as read. When
    // the prompt is already off, nothing is stored or broadcast, so dismissing twice sends nothing
    // more.
    if (status.prompt) {
      status.prompt = false;
      remote.set_firewall_status(status);
      core().broadcast();
    }
    return codec::JsonTree();
  }
  Outcome operator()(op::NotifyCompletion, Notice a) {
    // A click brings the session forward.
    std::weak_ptr<core::Core> weak = services.core;
    // The title and body are used as the window sent them, without the wording rules of
    // `completion_notice_text`. The notice thread may wait long for a click, so it holds a weak
    // pointer: a shared one would keep Core alive until the user reacts.
    desktop_notices::show_completion(std::move(a.title), std::move(a.body),
                                     [weak, session = a.session_id] {
                                       // The lock keeps Core alive while the session is brought
                                       // forward; if Core is already gone, the click does nothing.
                                       if (auto core = weak.lock()) {
                                         core->windows().focus_session("notification", session);
                                       }
                                     });
    // The reply does not wait for the notice to be shown or clicked, which suits the inline lane.
    return codec::JsonTree();
  }
  // Reads the updater's present status without starting a check.
  Outcome operator()(op::UpdateStatus, NoArgs) {
    auto found = updater();
    if (!found) return std::move(found).take_error();
    return codec::to_json_tree((*found)->status());
  }
  Outcome operator()(op::CheckForUpdate, NoArgs) {
    auto found = updater();
    if (!found) return std::move(found).take_error();
    // The status is read only after the check has ended, so the reply describes the state it left.
    rt::block_on((*found)->check());
    return codec::to_json_tree((*found)->status());
  }
  Outcome operator()(op::InstallUpdate, NoArgs) {
    auto found = updater();
    if (!found) return std::move(found).take_error();
    // As with the check, the caller learns how the installation went from the status read
    // afterwards.
    rt::block_on((*found)->install());
    return codec::to_json_tree((*found)->status());
  }
};

}  // namespace

// Answers nullopt for a name outside this group, which lets the dispatcher go on to the next one.
std::optional<Lane> kind(std::string_view name) {
  return group_lane<op::All>(name);
}

// Searches the same list as `kind`, so the two must not be given different lists: a name could
// then have a lane here and no handler, or the reverse.
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args) {
  Handlers handlers{services, label};
  return run_group<op::All>(handlers, name, args);
}

// Ends the pairing a window started, if it still holds a token. `take` removes the token from the
// window's keeping before the pairing is ended; with no token nothing happens.
void end_window_pairing(Services& services, const std::string& label) {
  if (auto token = services.pairing->take(label)) services.core->pairing().end_pairing(*token);
}

// Does the same for all windows at once: every token still held is taken out and its pairing
// ended.
void end_pairing_windows(Services& services) {
  for (const auto& token : services.pairing->take_all())
    services.core->pairing().end_pairing(token);
}

}  // namespace desktop_ops::devices
