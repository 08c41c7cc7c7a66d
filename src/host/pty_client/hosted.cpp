// Starting, adopting and driving keeper sessions.
#include "host/pty_client/hosted.hpp"

#include <cerrno>
#include <cstring>
#include <map>

#include "host/pty_client/pty_client.hpp"
#include "shared/debug/format.hpp"
#include "shared/host_files/text.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

namespace {
constexpr const char* keeper_gone = "the terminal keeper is gone";

// Input travels in data frames of at most this many bytes: a frame may not
// exceed the protocol's 64 MiB, and a huge paste then reaches the keeper
// without one frame holding all of it.
constexpr std::size_t input_frame_bytes = 1 << 20;
}  // namespace

bool ResizeHook::set(std::function<void(std::uint16_t, std::uint16_t)> action) {
  std::lock_guard lock(mutex_);
  if (action_) return false;
  action_ = std::move(action);
  return true;
}

void ResizeHook::call(std::uint16_t cols, std::uint16_t rows) const {
  std::function<void(std::uint16_t, std::uint16_t)> action;
  {
    std::lock_guard lock(mutex_);
    action = action_;
  }
  if (action) action(cols, rows);
}

ChannelReader::ChannelReader(Receiver<HostOutput> output, std::shared_ptr<ResizeHook> hook,
                             Consumed consumed)
    : output_(std::move(output)), hook_(std::move(hook)), consumed_(std::move(consumed)) {}

std::size_t ChannelReader::read(char* buffer, std::size_t size) {
  if (exit_code_) return 0;
  while (position_ >= block_.size()) {
    auto item = output_.recv();
    if (!item) return 0;
    if (auto* data = std::get_if<HostOutput::Data>(&item->item)) {
      block_ = std::move(data->bytes);
      position_ = 0;
      // Taken in once it leaves the channel: what follows is bounded by the
      // session's own threads.
      unreported_ += block_.size();
      if (consumed_ && unreported_ >= consumed_step) consumed_(std::exchange(unreported_, 0));
    } else if (auto* exited = std::get_if<HostOutput::Exited>(&item->item)) {
      exit_code_ = exited->code;
      return 0;
    } else {
      const auto& resized = std::get<HostOutput::Resized>(item->item);
      if (hook_) hook_->call(resized.cols, resized.rows);
    }
  }
  const std::size_t count = std::min(size, block_.size() - position_);
  std::memcpy(buffer, block_.data() + position_, count);
  position_ += count;
  return count;
}

HostedWriter::HostedWriter(std::string id, std::shared_ptr<PtyClient> client)
    : id_(std::move(id)), client_(std::move(client)) {}

base::Result<std::size_t> HostedWriter::write(std::string_view bytes) {
  if (!client_->alive()) return base::fail(keeper_gone);
  std::string_view rest = bytes;
  do {
    const std::string_view piece = rest.substr(0, input_frame_bytes);
    rest.remove_prefix(piece.size());
    std::string frame;
    proto::append_data(frame, id_, piece);
    client_->send_encoded(std::move(frame));
  } while (!rest.empty());
  return bytes.size();
}

HostedKiller::HostedKiller(std::string id, std::shared_ptr<PtyClient> client)
    : id_(std::move(id)), client_(std::move(client)) {}

base::Result<void> HostedKiller::kill() {
  if (!client_->handing_off()) client_->send(proto::Control(proto::control::Kill{id_}));
  return {};
}

std::string HostedKiller::debug_text() const {
  return "HostedKiller { id: " + id_ + " }";
}

HostedMaster::HostedMaster(std::string id, std::shared_ptr<PtyClient> client, PtySize size,
                           ChannelReader reader)
    : id_(std::move(id)),
      client_(std::move(client)),
      size_("size", size),
      reader_("reader", std::move(reader)) {}

HostedMaster::HostedMaster(HostedMaster&& other) noexcept
    : id_(std::move(other.id_)),
      client_(std::move(other.client_)),
      size_("size", *other.size_.lock()),
      reader_("reader", std::move(*other.reader_.lock())) {}

HostedMaster::~HostedMaster() {
  if (!client_ || client_->handing_off()) return;
  client_->forget(id_);
  client_->send(proto::Control(proto::control::Close{id_}));
}

base::Result<void> HostedMaster::resize(PtySize size) {
  *size_.lock() = size;
  client_->send(proto::Control(proto::control::Resize{id_, size.cols, size.rows}));
  return {};
}

PtySize HostedMaster::get_size() const {
  return *const_cast<locks::Mutex<PtySize>&>(size_).lock();
}

base::Result<ChannelReader> HostedMaster::try_clone_reader() {
  auto reader = reader_.lock();
  if (!*reader) return base::fail("a hosted session has one reader");
  ChannelReader taken = std::move(**reader);
  reader->reset();
  return taken;
}

HostedPty PtyClient::open_route(const std::string& id, PtySize size,
                                std::optional<std::uint32_t> pid,
                                std::optional<OnceSender<Replay>> replay) {
  auto [output_sender, output_receiver] = channel<HostOutput>();
  auto [exit_sender, exit_receiver] = channel<std::uint32_t>();
  {
    auto routes = routes_.lock();
    (*routes)[id] = Route{std::move(output_sender), std::move(exit_sender), std::move(replay), {}};
  }
  auto hook = std::make_shared<ResizeHook>();
  auto self = shared_from_this();
  const bool reports_sizes = link().protocol >= resize_hook_protocol;
  ChannelReader::Consumed consumed;
  if (link().protocol >= proto::consumed_protocol) {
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

void PtyClient::forget(const std::string& id) {
  routes_.lock()->erase(id);
  metas_.lock()->erase(id);
}

base::Result<HostedPty> PtyClient::spawn(const std::string& id, const shells::Command& command,
                                         PtySize size, const std::string& meta) {
  proto::control::Spawn message;
  message.id = id;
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
  message.req = next_request_.fetch_add(1);
  auto [answer_sender, answer] = channel<SpawnAnswer>();
  (*pending_.lock())[message.req] = std::move(answer_sender);
  HostedPty pty = open_route(id, size, std::nullopt, std::nullopt);
  (*metas_.lock())[id] = meta;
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
  pty.pid = std::get<0>(*got);
  return pty;
}

base::Result<std::pair<HostedPty, Replay>> PtyClient::adopt(const proto::SessionInfo& info) {
  auto [replay_sender, replay] = channel<Replay>();
  HostedPty pty =
      open_route(info.id, PtySize{info.rows, info.cols, 0, 0}, info.pid, std::move(replay_sender));
  (*metas_.lock())[info.id] = info.meta;
  const std::string failure = debug::format("the terminal keeper did not replay {}", info.id);
  if (!alive()) return base::fail(failure);
  send(proto::Control(proto::control::Attach{info.id}));
  RecvStatus status;
  auto got = replay.recv_until(std::chrono::steady_clock::now() + answer_deadline_, status);
  if (!got) return base::fail(failure);
  return std::pair<HostedPty, Replay>(std::move(pty), std::move(*got));
}

void PtyClient::set_meta(const std::string& id, const std::string& meta) {
  {
    auto metas = metas_.lock();
    auto it = metas->find(id);
    if (it != metas->end() && it->second == meta) return;
    (*metas)[id] = meta;
  }
  send(proto::Control(proto::control::SetMeta{id, meta}));
}

}  // namespace pty_client
