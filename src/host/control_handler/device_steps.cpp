// The operations on paired devices: pairing one (waiting for it to pair),
// listing them and removing one.
#include <chrono>

#include "host/control_handler/pairing.hpp"
#include "host/control_handler/run_op.hpp"
#include "host/control_handler/steps.hpp"
#include "host/pairing_link/pairing_link.hpp"
#include "host/rt/rt.hpp"
#include "shared/codec/codec.hpp"

namespace control_handler {

namespace steps {

namespace codes = control::codes;

asio::awaitable<Step<PairedDevice>> step(op::Pair, const Nothing&, const Call& call) {
  // Subscribed before the window opens, so a device that pairs at once is
  // not missed.
  auto listener = pairing::pairing_events().subscribe();
  auto host = call.host;
  auto opening = rt::spawn_blocking([host] {
    auto payload = host->start_pairing();
    const bool reachable = payload && host->firewall_reachable();
    return std::pair{std::move(payload), reachable};
  });
  auto opened = co_await std::move(opening).join();
  if (!opened.first) co_return OpError::make(codes::unavailable, opened.first.error());
  const models::PairingPayload payload = *opened.first;
  emit(call, "pairing",
       codec::to_json_tree(PairingEvent{payload.expires_at, opened.second, payload.host_name,
                                        pairing_link::encode_pairing_payload(payload)}));

  // A caller that hangs up (Ctrl+C on `quorvane pair`) ends the wait at once.
  auto cancel = [listener] { listener->cancel(); };
  call.events.on_gone(cancel);
  const auto wait = pairing::wait_for(payload.expires_at, std::chrono::system_clock::now());
  const std::string token = payload.pairing_token;
  auto waiting = rt::spawn_blocking([listener, host, token, wait] {
    models::DeviceIdentity device;
    const auto end = listener->paired_with(token, std::chrono::steady_clock::now() + wait, device);
    if (end == pairing::Listener::End::paired) return std::optional(device);
    // Nobody will scan this code any more: the token must not stay valid
    // for the rest of its window.
    host->end_pairing(token);
    return std::optional<models::DeviceIdentity>();
  });
  auto waited = co_await std::move(waiting).join();
  if (!waited) {
    co_return OpError::make(codes::expired, "no device paired before the pairing expired");
  }
  co_return PairedDevice{waited->id, waited->name, waited->platform};
}

asio::awaitable<Step<DeviceList>> step(op::DevicesList, const NoArgs&, const Call& call) {
  auto host = call.host;
  auto job = rt::spawn_blocking([host] { return host->devices(); });
  co_return co_await std::move(job).join();
}

asio::awaitable<Step<DeviceRef>> step(op::DevicesRevoke, const DeviceRef& args, const Call& call) {
  auto host = call.host;
  const std::string id = args.device_id.value_or("");
  auto job = rt::spawn_blocking([host, id]() -> Step<DeviceRef> {
    const DeviceList listed = host->devices();
    bool paired = false;
    for (const auto& device : listed.devices.value_or(std::vector<models::AuthorizedDevice>{})) {
      paired = paired || device.id == id;
    }
    if (!paired) return OpError::make(codes::not_found, "no paired device has the id " + id);
    if (auto removed = host->remove_device(id); !removed) return failed(removed.error());
    return DeviceRef{id};
  });
  co_return co_await std::move(job).join();
}

template asio::awaitable<Ran> run_op<op::Pair>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::DevicesList>(const control::Request&, Call);
template asio::awaitable<Ran> run_op<op::DevicesRevoke>(const control::Request&, Call);

}  // namespace steps

}  // namespace control_handler
