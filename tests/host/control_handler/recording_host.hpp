// A host for the control operations that holds nothing: every answer is a
// member the test sets, and every change and exit is counted, so the table
// can be run directly or over a real control socket without a Core.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/control_handler/host_ops.hpp"

namespace control_handler_test {

// The version is fixed, so an expected answer can be written out in full. Only the state varies,
// and the fields not set here keep their defaults.
inline models::UpdateStatus update_status(models::UpdateState state) {
  models::UpdateStatus status;
  status.state = state;
  status.current_version = "0.4.4";
  return status;
}

inline models::AuthorizedDevice pixel() {
  models::AuthorizedDevice device;
  device.id = "a1";
  device.name = "Pixel";
  device.platform = "android";
  return device;
}

// Query methods hand back the public answer members, while most changes go through change(), which
// notes the call and then succeeds or fails by `failure`. The exit counters are atomic and the
// call list has its own mutex, so calls may arrive on a socket's thread while the test reads them.
// The answer members have no lock, so set them while no request is running.
class RecordingHost : public control_handler::HostOps {
 public:
  std::atomic<int> stops{0}, ends{0}, hand_offs{0};
  control_ops::HostStatus status_answer;
  control_ops::DeviceList devices_answer{
      std::vector<models::AuthorizedDevice>{},
      std::map<std::string, std::vector<models::PortBridgeStatus>>{}};
  control_ops::PowerState power_answer{false, false, std::nullopt};
  service::ServiceStatus background{false, false, true};
  models::UpdateStatus update = update_status(models::UpdateState::current);
  models::FirewallStatus firewall{models::FirewallState::unsupported, 47831, true, false};
  // What start_pairing gives; an error text when it fails.
  base::Result<models::PairingPayload> pairing = base::fail("no pairing here");
  std::optional<std::string> failure;  // every change fails with this text when set

  // Returns a copy taken under the lock, so the caller can walk it while further calls are being
  // recorded.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  control_ops::Identity identity() override {
    return control_handler::identity_of_this_process(20260304050607);
  }
  control_ops::PowerState power() override { return power_answer; }
  void stop() override { ++stops; }
  void end_for_takeover() override { ++ends; }
  void hand_off_for_takeover() override { ++hand_offs; }
  control_ops::HostStatus status() override { return status_answer; }
  control_ops::DeviceList devices() override { return devices_answer; }
  base::Result<void> remove_device(const std::string& id) override {
    return change("remove_device " + id);
  }
  base::Result<void> reset_settings(store::ResetScope scope) override {
    return change("reset_settings " + std::string(scope.text()));
  }
  base::Result<void> set_background(bool enabled) override {
    // The stored answer changes only when the call will succeed, so after a failure
    // background_status() still reports the old value. The call is recorded either way: enabling
    // gives "set_background on".
    if (!failure) background.enabled = enabled;
    return change(std::string("set_background ") + (enabled ? "on" : "off"));
  }
  service::ServiceStatus background_status() override { return background; }
  base::Result<void> set_keep_device_awake(bool on) override {
    if (!failure) power_answer.keep_device_awake = on;
    return change(std::string("keep_device_awake ") + (on ? "on" : "off"));
  }
  base::Result<void> set_keep_screen_on(bool on) override {
    if (!failure) power_answer.keep_screen_on = on;
    return change(std::string("keep_screen_on ") + (on ? "on" : "off"));
  }
  models::FirewallStatus refresh_firewall() override {
    record("refresh_firewall");
    return firewall;
  }
  base::Result<models::PairingPayload> start_pairing() override {
    record("start_pairing");
    // `failure` has no effect here. The outcome is whatever `pairing` holds, which is an error
    // until a test replaces it.
    return pairing;
  }
  bool firewall_reachable() override { return firewall.reachable; }
  void end_pairing(const std::string& token) override { record("end_pairing " + token); }
  boost::asio::awaitable<models::UpdateStatus> check_for_update() override {
    // An Asio awaitable starts only when it is awaited, so "check" is recorded then and not when
    // the method is called.
    record("check");
    co_return update;
  }
  boost::asio::awaitable<models::UpdateStatus> install_update() override {
    record("install");
    co_return update;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  base::Result<void> change(std::string call) {
    // Recording comes before the failure test, so a refused change still shows up in calls().
    record(std::move(call));
    if (failure) return base::fail(*failure);
    return {};
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace control_handler_test
