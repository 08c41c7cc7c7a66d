// A keeper session as a pseudo-terminal: its reader, writer, killer and
// master, and the hook that hears of its resizes.
#include "host/pty_client/hosted.hpp"

#include <cstring>

#include "host/pty_client/pty_client.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

namespace {
// Input travels in data frames of at most this many bytes: a frame may not
// exceed the protocol's 64 MiB, and a huge paste then reaches the keeper
// without one frame holding all of it.
constexpr std::size_t input_frame_bytes = 1 << 20;
}  // namespace

bool ResizeHook::set(std::function<void(std::uint16_t, std::uint16_t)> action) {
  std::lock_guard lock(mutex_);
  // The slot counts as filled only by a callable action; an empty function leaves it open for a
  // later call.
  if (action_) return false;
  action_ = std::move(action);
  return true;
}

void ResizeHook::call(std::uint16_t cols, std::uint16_t rows) const {
  // The action is copied under the lock and run after it is released, so a slow action does not
  // hold up set(), and one that calls back into this hook does not deadlock.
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
  // The route may still hold its sender after the exit, so another recv() here could wait for an
  // item that does not come.
  if (exit_code_) return 0;
  // Loops until a block has unread bytes. An empty data block is passed over, since returning 0
  // for it would look like the end of the stream.
  while (position_ >= block_.size()) {
    auto item = output_.recv();
    if (!item) return 0;
    if (auto* data = std::get_if<HostOutput::Data>(&item->item)) {
      block_ = std::move(data->bytes);
      position_ = 0;
      taken(block_.size());
    } else if (auto* exited = std::get_if<HostOutput::Exited>(&item->item)) {
      exit_code_ = exited->code;
      return 0;
    } else {
      const auto& resized = std::get<HostOutput::Resized>(item->item);
      if (hook_) hook_->call(resized.cols, resized.rows);
    }
  }
  // A block larger than the buffer is spread over several calls: 100 bytes read through a 40-byte
  // buffer come out as 40, 40 and 20, and only then is the next item received.
  const std::size_t count = std::min(size, block_.size() - position_);
  std::memcpy(buffer, block_.data() + position_, count);
  position_ += count;
  return count;
}

std::optional<HostOutput> ChannelReader::next(std::chrono::steady_clock::time_point deadline,
                                              RecvStatus& status) {
  // What read() left is handed over first, to keep the byte order. It is not passed to taken()
  // again, because read() counted the whole block when it received it.
  if (position_ < block_.size()) {
    std::string rest = position_ == 0 ? std::move(block_) : block_.substr(position_);
    // A moved-from string has no promised content, so it is cleared; otherwise stale bytes could
    // be served again.
    block_.clear();
    position_ = 0;
    status = RecvStatus::value;
    return HostOutput{HostOutput::Data{std::move(rest)}};
  }
  if (exit_code_) {
    status = RecvStatus::closed;
    return std::nullopt;
  }
  auto item = output_.recv_until(deadline, status);
  if (!item) return item;
  if (const auto* data = std::get_if<HostOutput::Data>(&item->item)) {
    taken(data->bytes.size());
  } else if (const auto* exited = std::get_if<HostOutput::Exited>(&item->item)) {
    // The exit itself is returned with status value; the call after it finds the code set and
    // reports closed.
    exit_code_ = exited->code;
  }
  return item;
}

void ChannelReader::taken(std::size_t bytes) {
  // Taken in once it leaves the channel: what follows is bounded by the
  // session's own threads.
  unreported_ += bytes;
  // Reports the whole sum, not just one step, and starts again from 0. With a step of 131072,
  // blocks of 100000 and 40000 bytes cause no call after the first and one call with 140000 after
  // the second.
  if (consumed_ && unreported_ >= consumed_step) consumed_(std::exchange(unreported_, 0));
}

HostedWriter::HostedWriter(std::string id, std::shared_ptr<PtyClient> client)
    : id_(std::move(id)), client_(std::move(client)) {}

base::Result<std::size_t> HostedWriter::write(std::string_view bytes) {
  if (!client_->alive()) return base::fail(keeper_gone);
  std::string_view rest = bytes;
  // Runs at least once, so an empty write still sends one empty data frame. A write of 2.5 MiB
  // goes out as frames of 1 MiB, 1 MiB and 0.5 MiB, in order.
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
  // During a hand-off the session is to live on in the keeper, so no kill is sent, yet the caller
  // still gets success.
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

// Each mutex is built anew around the content taken from the other's under its lock. The move
// leaves the other's client_ null, which its destructor relies on.
HostedMaster::HostedMaster(HostedMaster&& other) noexcept
    : id_(std::move(other.id_)),
      client_(std::move(other.client_)),
      size_("size", *other.size_.lock()),
      reader_("reader", std::move(*other.reader_.lock())) {}

HostedMaster::~HostedMaster() {
  // A null client_ marks a moved-from master; without this test, moving a master would close the
  // session its new owner still uses.
  if (!client_ || client_->handing_off()) return;
  client_->forget(id_);
  client_->send(proto::Control(proto::control::Close{id_}));
}

base::Result<void> HostedMaster::resize(PtySize size) {
  *size_.lock() = size;
  // Sent after the size is stored, so get_size() gives the size last asked for without waiting for
  // an answer from the keeper.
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
  // Moving the reader out leaves the optional engaged, so it is reset explicitly; otherwise a
  // second call would hand out a moved-from reader instead of failing.
  reader->reset();
  return taken;
}

}  // namespace pty_client
