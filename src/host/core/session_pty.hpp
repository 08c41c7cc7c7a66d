// The pseudo-terminal a new session runs on, in its two forms: one the keeper
// holds (reached through the keeper link) or one this host opened itself
// (which lives only as long as the host). Internal to core.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "host/core/core.hpp"
#include "host/core/session.hpp"
#include "host/pty_client/pty_client.hpp"
#include "platform/pty/pty.hpp"

namespace core {

// The keeper's session parts as the session sees them.
class HostedMasterOf final : public Master {
 public:
  explicit HostedMasterOf(pty_client::HostedMaster master) : master_(std::move(master)) {}
  void resize(pty_client::PtySize size) override { (void)master_.resize(size); }
  pty_client::PtySize size() const override { return master_.get_size(); }
  std::optional<int> raw_fd() const override { return std::nullopt; }

 private:
  pty_client::HostedMaster master_;
};

class HostedKillerOf final : public Killer {
 public:
  explicit HostedKillerOf(pty_client::HostedKiller killer) : killer_(std::move(killer)) {}
  void kill() override { (void)killer_.kill(); }

 private:
  pty_client::HostedKiller killer_;
};

// A keeper session's output; its end carries the exit when the keeper sent
// one, and code 1 when the link was lost, unless the client was handed off
// (the session then lives on in the keeper for the next host).
class HostedReader final : public OutputReader {
 public:
  HostedReader(pty_client::ChannelReader reader, std::shared_ptr<pty_client::PtyClient> client)
      : reader_(std::move(reader)), client_(std::move(client)) {}
  std::size_t read(char* buffer, std::size_t size) override { return reader_.read(buffer, size); }
  // The session's consumer reads its records here itself (see
  // `Core::spawn_session_reader`).
  pty_client::ChannelReader& channel() { return reader_; }
  std::optional<std::uint32_t> exit_at_end() override {
    if (auto code = reader_.exit_code()) return code;
    if (client_->handing_off()) return std::nullopt;
    return 1;
  }

 private:
  pty_client::ChannelReader reader_;
  std::shared_ptr<pty_client::PtyClient> client_;
};

// Set by a local session's reader once it has read its terminal to the end;
// the waiter holds the exit until then, so the exit note comes after the
// program's last output.
struct EndLatch {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  void set();
  // True when set before the time-out.
  bool wait_for(std::chrono::milliseconds limit);
};

struct Core::SessionPty {
  std::unique_ptr<Master> master;
  std::unique_ptr<Killer> killer;
  std::unique_ptr<OutputReader> reader;
  std::function<base::Result<void>(std::string_view)> write;
  std::optional<std::uint32_t> pid;
  bool hosted = false;
  std::shared_ptr<pty_client::ResizeHook> resize_hook;  // hosted, protocol 4 or later
  std::optional<platform::pty::Child> child;            // local
  std::shared_ptr<EndLatch> reader_end;                 // local
};

// A session's writer thread ("quorvane-pty-writer"): writes each block of
// the channel whole, in order; ends when a write fails or every sender is
// gone. Answers the sender, none when the thread cannot start. A slow write
// is timed on `clock` for the sync log.
WriterSender spawn_session_writer(const std::string& id,
                                  std::function<base::Result<void>(std::string_view)> write,
                                  std::shared_ptr<Clock> clock);

// The session's threads live longer than a local session's own grace: a
// shell whose background job still holds the terminal after the shell ended
// has its exit shown after this long anyway.
inline constexpr std::chrono::seconds reader_end_grace{2};

}  // namespace core
