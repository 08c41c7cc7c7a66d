/*
 * Connects the remote access side to the core by forwarding each call to the core part that
 * handles it. Connection work goes to remote access, pairing and the remote clients, while
 * incoming client text goes to the client command intake. File requests are served with a notice
 * adapter over the same core and one clipboard object, both kept for the life of this host object.
 * Two start steps do nothing here, as other parts of the host perform them.
 */
#include "host/host/client_host.hpp"

#include <utility>

#include "host/client_commands/intake.hpp"
#include "host/core/account/account.hpp"
#include "host/core/bridges/bridges.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/files_server/serve.hpp"
#include "host/pasted_images/pasted_images.hpp"

namespace host {
namespace {

// A device's notices and port bridges as the file server asks for them,
// from the core.
class CoreNotices final : public files_server::NoticeAccess {
 public:
  explicit CoreNotices(std::shared_ptr<core::Core> core) : core_(std::move(core)) {}
  std::vector<models::PendingNoticeSummary> pending(const std::string& device_id) override {
    return core_->notices().pending_notices(device_id);
  }
  void ack(const std::string& device_id, const std::vector<std::string>& notice_ids) override {
    core_->notices().ack_notices(device_id, notice_ids);
  }
  std::vector<std::string> cleared(const std::string& device_id) override {
    return core_->notices().recalled_sessions(device_id);
  }
  // Goes to the core's bridges, unlike the other calls of this adapter, which go to its notices.
  void disable_ports(const std::string& device_id,
                     const std::vector<std::string>& bridge_ids) override {
    core_->bridges().disable_ports(device_id, bridge_ids);
  }

 private:
  std::shared_ptr<core::Core> core_;
};

class CoreClientHost final : public remote::ClientHost {
 public:
  explicit CoreClientHost(std::shared_ptr<core::Core> core) : core_(std::move(core)) {}

  // The firewall and the overlay node are started by their own parts of
  // the host.
  void settle_firewall_at_start() override {}
  base::Result<void> start_gate(std::uint16_t app_port) override {
    return core_->remote_access().start_gate(app_port);
  }
  void set_gate_ready(bool ready) override { core_->remote_access().set_gate_ready(ready); }
  void supervise_gate() override { core_->remote_access().supervise_gate(); }
  void broadcast() override { core_->broadcast(); }
  void resume_remote_node() override { core_->account().resume_remote_node(); }
  void start_firewall_monitor() override {}

  std::string gate_secret() const override { return core_->remote_access().gate_secret(); }
  std::optional<std::string> paired_device_for(const gate::GateIdentity& identity) override {
    return core_->pairing().paired_device_for(identity);
  }
  void serve_files(platform::posix::UniqueFd socket,
                   std::optional<std::string> device_id) override {
    // The socket's ownership passes to the file server, while the notices and the clipboard remain
    // members of this object and are used for every such connection.
    files_server::serve(std::move(socket), device_id, notices_, clipboard_);
  }
  void add_direct_client(const std::string& client_id, const gate::GateIdentity& identity,
                         remote::ClientSink sink, remote::CloseSignal close) override {
    // The sink and the close signal are moved into the two callbacks, so they live as long as the
    // core keeps those callbacks, not just for this call. Both callbacks pass on what the wrapped
    // call returns.
    core_->remote_clients().add_direct_client(
        client_id, identity,
        [sink = std::move(sink)](std::string text) { return sink.send(std::move(text)); },
        [close = std::move(close)] { return close.raise(); });
  }
  void handle_url_sign_in(const std::string& client_id, const std::string& text) override {
    client_commands::handle_url_sign_in(*core_, client_id, text);
  }
  void handle_client_raw(const std::string& client_id, const std::string& text) override {
    client_commands::handle_client_raw(*core_, client_id, text);
  }
  void remove_client(const std::string& client_id) override {
    core_->remote_clients().remove_client(client_id);
  }

 private:
  std::shared_ptr<core::Core> core_;
  // Initialised from `core_`, so it must stay declared after it: members are built in declaration
  // order, and the other way round this would copy a pointer not yet constructed.
  CoreNotices notices_{core_};
  pasted_images::SessionClipboard clipboard_;
};

}  // namespace

std::shared_ptr<remote::ClientHost> client_host(std::shared_ptr<core::Core> core) {
  // The returned object shares ownership of the core and so keeps it alive.
  return std::make_shared<CoreClientHost>(std::move(core));
}

}  // namespace host
