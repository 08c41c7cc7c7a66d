// The client messages an authorised client sends, carried out against the
// host: each answers the client alone, on its outbound queue.
#include <utility>

#include "host/core/core.hpp"
#include "host/messages/client_message.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"

namespace core {
namespace {

namespace client = messages::client;
namespace server = messages::server;

}  // namespace

// `handle_client_raw` calls this once `admit_command` has let the client through. Changes to
// `viewing` come first, in a block that drops the `clients_` lock before a handler runs; the
// visitor then picks the handler by message type.
void Core::run_client_command(const std::string& client_id,
                              const std::optional<std::string>& request_id,
                              const messages::ClientMessage& message) {
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      if (const auto* attach = std::get_if<client::SessionAttach>(&message)) {
        // `send_terminal_output` picks its targets from `viewing`, so the session is added before
        // its buffer is read below: output arriving in between still goes to this client instead
        // of falling into a gap.
        it->second.viewing.insert(attach->session_id);
      } else if (const auto* detach = std::get_if<client::SessionDetach>(&message)) {
        it->second.viewing.erase(detach->session_id);
      }
    }
  }

  std::visit(
      base::Overload{
          [&](const client::SnapshotRequest& asked) {
            send_to_client(client_id, server::Snapshot{asked.request_id, snapshot()});
          },
          [&](const client::SessionClose& asked) {
            close_session(asked.session_id);
            send_to_client(client_id, server::Ok{asked.request_id});
          },
          [&](const client::SessionAttach& asked) {
            attach_remote_viewer(client_id, asked.session_id, asked.cols, asked.rows, asked.claim);
            std::optional<ResumePoint> resume;
            // A resume point needs both halves: a stream without an offset counts as none, while
            // an offset of 0 is present and counts.
            if (asked.from_stream && asked.from_offset) {
              resume = ResumePoint{*asked.from_stream, *asked.from_offset};
            }
            send_to_client(client_id, session_buffer_message(asked.request_id, asked.session_id,
                                                             resume, asked.history_tail));
          },
          [&](const client::SessionDetach& asked) {
            detach_remote_viewer(client_id, asked.session_id);
            send_to_client(client_id, server::Ok{asked.request_id});
          },
          [&](const client::SessionViewportRelease& asked) {
            // Same call as a detach, but `viewing` was left alone above, so the client gives up
            // its viewport and still receives the session's output.
            detach_remote_viewer(client_id, asked.session_id);
            send_to_client(client_id, server::Ok{asked.request_id});
          },
          [&](const client::SessionInput& asked) {
            std::optional<GridSize> size;
            // A size goes along only when both dimensions came: 80 columns without rows leaves it
            // empty. Input is not answered with an `Ok`.
            if (asked.cols && asked.rows) size.emplace(*asked.cols, *asked.rows);
            std::string bytes =
                asked.paste ? paste_input(asked.session_id, asked.data) : asked.data;
            write_remote_input(client_id, asked.session_id, std::move(bytes), size);
          },
          [&](const client::SessionResize& asked) {
            resize_remote_viewer(client_id, asked.session_id, asked.cols, asked.rows, asked.claim);
          },
          [&](const client::Ping&) {},
          [&](const auto&) {
            // Catches each message type without a handler of its own, so a newly added one
            // compiles and lands here. Without a request id there is nothing to tie an error to,
            // and the message is dropped silently.
            if (!request_id) return;
            send_error(client_id, request_id, "COMMAND_FAILED",
                       debug::format("This host does not carry out \"{}\" requests yet.",
                                     codec::union_text(message)));
          },
      },
      message);
}

}  // namespace core
