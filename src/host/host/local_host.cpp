/*
 * Passes the terminal socket's calls on to the core's command-line clients. The client id given
 * when a client is added ties its later lines and its removal to the same client.
 */
#include "host/host/local_host.hpp"

#include <utility>

#include "host/core/cli_clients/cli_clients.hpp"
#include "host/core/core.hpp"

namespace host {
namespace {

class CoreLocalHost final : public local_clients::LocalHost {
 public:
  explicit CoreLocalHost(std::shared_ptr<core::Core> core) : core_(std::move(core)) {}

  void add_local_client(const std::string& client_id, remote::ClientSink sink,
                        remote::CloseSignal) override {
    // The core never closes a local client itself: it leaves when its peer
    // hangs up or falls too far behind.
    core_->cli_clients().add_local_client(client_id, [sink = std::move(sink)](std::string text) {
      return sink.send(std::move(text));
    });
  }
  void handle_local_raw(const std::string& client_id, const std::string& text) override {
    core_->cli_clients().handle_local_raw(client_id, text);
  }
  void remove_local_client(const std::string& client_id, local_clients::Departure why) override {
    // The core gets only a yes or no: true for `left`, false for any other departure.
    core_->cli_clients().remove_local_client(client_id, why == local_clients::Departure::left);
  }

 private:
  // Shared ownership: the core outlives this adapter.
  std::shared_ptr<core::Core> core_;
};

}  // namespace

std::shared_ptr<local_clients::LocalHost> local_host(std::shared_ptr<core::Core> core) {
  return std::make_shared<CoreLocalHost>(std::move(core));
}

}  // namespace host
