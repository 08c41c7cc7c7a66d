// A keeper's sessions as the client routes them: starting one, adopting one
// the keeper kept, the routes of their output and their recorded meta.
#include <map>

#include "host/pty_client/pty_client.hpp"
#include "shared/debug/format.hpp"
#include "shared/host_files/text.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

// Opens sessions in the keeper over the shared link and hands back their local ends. Both spawn
// and adopt first enter a route and the cached meta under the session's id, then check that the
// link is alive, send their request and block until the answer or the deadline. The route holds
// the sending ends of the output and exit channels, while the returned HostedPty holds the
// receiving ends. Routes, pending answers and metas sit behind separate locks, each released
// before the next is taken.
HostedPty PtyClient::open_route(const std::string& id, PtySize size,
                                std::optional<std::uint32_t> pid,
                                std::optional<OnceSender<Replay>> replay) {
  auto [output_sender, output_receiver] = channel<HostOutput>();
  auto [exit_sender, exit_receiver] = channel<std::uint32_t>();
  {
    // Assigning through the id replaces an earlier route with the same id, and its senders go with
    // it.
    auto routes = routes_.lock();
    (*routes)[id] = Route{std::move(output_sender), std::move(exit_sender), std::move(replay), {}};
  }
  auto hook = std::make_shared<ResizeHook>();
  auto self = shared_from_this();
  const bool reports_sizes = link().protocol >= resize_hook_protocol;
  ChannelReader::Consumed consumed;
  if (link().protocol >= proto::consumed_protocol) {
    // The callback holds the client weakly, so reporting consumed bytes simply stops once the
    // client is gone.
    consumed = [weak = weak_from_this(), id](std::uint64_t bytes) {
      if (auto client = weak.lock())
        client->send(proto::Control(proto::control::Consumed{id, bytes}));
    };
  }
  return HostedPty{
      std::move(exit_receiver),
      HostedMaster(id, self, size,
                   ChannelReader(std::move(output_receiver), hook, std::move(consumed))),
      HostedKiller(id, self), pid, reports_sizes ? hook : nullptr};
}

// Each lock is a temporary that ends with its statement, so the two are never held together. An
// unknown id changes nothing, and the keeper is not told.
void PtyClient::forget(const std::string& id) {
  routes_.lock()->erase(id);
  metas_.lock()->erase(id);
}

base::Result<HostedPty> PtyClient::spawn(const std::string& id, const shells::Command& command,
                                         PtySize size, const std::string& meta) {
  proto::control::Spawn message;
  message.id = id;
  // Arguments and the working folder travel even when converting them loses something, whereas an
  // environment pair that is not UTF-8 is left out.
  for (const auto& arg : command.argv) message.argv.push_back(host_files::lossy_text(arg));
  if (command.cwd) message.cwd = host_files::lossy_text(*command.cwd);
  // The whole environment, each name once (the last setting wins), in
  // ascending order of name; pairs that are not UTF-8 cannot travel.
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : command.env) env[name] = value;
  for (auto& [name, value] : env) {
    if (host_files::is_utf8(name) && host_files::is_utf8(value))
      message.env.emplace_back(name, value);
  }
  message.cols = size.cols;
  message.rows = size.rows;
  message.meta = meta;

  if (!alive()) return base::fail(keeper_gone);
  // Numbers start at 1, which keeps them apart from the 0 that marks a refusal during the
  // handshake.
  message.req = next_request_.fetch_add(1);
  // The sender is registered before the request goes out, so even an immediate answer finds its
  // entry.
  auto [answer_sender, answer] = channel<SpawnAnswer>();
  (*pending_.lock())[message.req] = std::move(answer_sender);
  HostedPty pty = open_route(id, size, std::nullopt, std::nullopt);
  (*metas_.lock())[id] = meta;
  // Every failure from here on must take back the pending entry, since idle_and_outdated answers
  // false while one remains.
  auto fail = [&](std::string text) {
    pending_.lock()->erase(message.req);
    return base::fail(std::move(text));
  };
  // A link lost while the entries went in may have emptied the maps before
  // they held them: nothing would ever answer.
  if (!alive()) return fail(keeper_gone);
  send(proto::Control(std::move(message)));

  RecvStatus status;
  auto got = answer.recv_until(std::chrono::steady_clock::now() + answer_deadline_, status);
  if (status == RecvStatus::timed_out) return fail("the terminal keeper did not answer");
  if (status == RecvStatus::closed) return fail(keeper_gone);
  if (auto* error = std::get_if<std::string>(&*got)) return fail(std::move(*error));
  // The first alternative is itself optional, so a successful spawn can still leave the pid empty.
  pty.pid = std::get<0>(*got);
  return pty;
}

base::Result<std::pair<HostedPty, Replay>> PtyClient::adopt(const proto::SessionInfo& info) {
  auto [replay_sender, replay] = channel<Replay>();
  // PtySize takes rows before cols, and the pixel sizes are passed as zero. The replay sender goes
  // in with the route, ahead of the Attach that asks for the replay.
  HostedPty pty =
      open_route(info.id, PtySize{info.rows, info.cols, 0, 0}, info.pid, std::move(replay_sender));
  (*metas_.lock())[info.id] = info.meta;
  const std::string failure = debug::format("the terminal keeper did not replay {}", info.id);
  if (!alive()) return base::fail(failure);
  send(proto::Control(proto::control::Attach{info.id}));
  RecvStatus status;
  auto got = replay.recv_until(std::chrono::steady_clock::now() + answer_deadline_, status);
  // A timeout and a closed channel both leave nothing here and give the same error, so the status
  // is not examined.
  if (!got) return base::fail(failure);
  return std::pair<HostedPty, Replay>(std::move(pty), std::move(*got));
}

void PtyClient::set_meta(const std::string& id, const std::string& meta) {
  {
    // Comparing and storing happen under one lock, so two callers passing the same new text send
    // one SetMeta between them. The lock is released before the send.
    auto metas = metas_.lock();
    auto it = metas->find(id);
    if (it != metas->end() && it->second == meta) return;
    (*metas)[id] = meta;
  }
  send(proto::Control(proto::control::SetMeta{id, meta}));
}

}  // namespace pty_client
