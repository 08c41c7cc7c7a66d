// Keeper sessions seen as ordinary pseudo-terminals: the session code gets a
// master it can resize, read and write, and a killer for the child, while
// every operation becomes a message on the keeper link. Nothing here touches
// a real pseudo-terminal.
//
// The reader, the writer and the killer of one session may be used from
// different threads; writer and killer only queue frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/pty_client/channel.hpp"
#include "host/pty_client/pty_size.hpp"
#include "shared/base/result.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"
#include "shared/locks/mutex.hpp"

namespace pty_client {

class PtyClient;

// The failure of a write, a spawn or an adoption once the link is lost.
inline constexpr const char* keeper_gone = "the terminal keeper is gone";

// What the link routes to one session's reader: output, a size report, or
// the exit code of its process. The exit travels behind the output the
// keeper sent before it, so a reader meets it only after every byte of the
// program's last output.
struct HostOutput {
  struct Data {
    std::string bytes;
  };
  struct Resized {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };
  struct Exited {
    std::uint32_t code = 0;
  };
  std::variant<Data, Resized, Exited> item;
};

// The output the keeper kept for an adopted session, with its grid epochs.
struct Replay {
  std::string bytes;
  grid_epochs::List grids;
};

// A slot filled at most once with the action that size reports run (on the
// thread that reads the session's output).
class ResizeHook {
 public:
  // False when an action was set before (the first one stays).
  bool set(std::function<void(std::uint16_t cols, std::uint16_t rows)> action);
  void call(std::uint16_t cols, std::uint16_t rows) const;

 private:
  mutable std::mutex mutex_;
  std::function<void(std::uint16_t, std::uint16_t)> action_;
};

// Reads a session's output as a stream of bytes; 0 is the end of the stream
// (the session's process exited, its route was removed or the keeper link
// was lost).
class ChannelReader {
 public:
  // Told what was taken in, in steps of `consumed_step`, when the keeper
  // counts it (it then leaves a session's terminal unread while too much
  // of its output is outstanding).
  using Consumed = std::function<void(std::uint64_t bytes)>;
  static constexpr std::uint64_t consumed_step = 128u << 10;

  ChannelReader(Receiver<HostOutput> output, std::shared_ptr<ResizeHook> hook,
                Consumed consumed = nullptr);
  // Blocks for the next bytes; size reports met on the way go to the hook.
  std::size_t read(char* buffer, std::size_t size);
  // The next record as the link routed it, its bytes handed over whole
  // rather than copied: output (first what `read` left of a block), a size
  // report (not passed to the hook: the caller takes it in order) or the
  // exit. None at the end of the stream, or with `status` timed_out once
  // `deadline` passed. Output counts as taken in here as in `read`.
  std::optional<HostOutput> next(std::chrono::steady_clock::time_point deadline,
                                 RecvStatus& status);
  // After the end: the process's exit code when the end was its exit, none
  // when the route went away.
  std::optional<std::uint32_t> exit_code() const { return exit_code_; }

 private:
  // Counts a block as taken in, telling the keeper in steps.
  void taken(std::size_t bytes);

  Receiver<HostOutput> output_;
  std::string block_;
  std::size_t position_ = 0;
  std::shared_ptr<ResizeHook> hook_;
  std::optional<std::uint32_t> exit_code_;
  Consumed consumed_;
  std::uint64_t unreported_ = 0;
};

class HostedWriter {
 public:
  HostedWriter(std::string id, std::shared_ptr<PtyClient> client);
  // All the bytes, or the broken-pipe error "the terminal keeper is gone".
  base::Result<std::size_t> write(std::string_view bytes);
  base::Result<void> flush() { return {}; }

 private:
  std::string id_;
  std::shared_ptr<PtyClient> client_;
};

class HostedKiller {
 public:
  HostedKiller(std::string id, std::shared_ptr<PtyClient> client);
  // Sends kill unless the client is handing off; always succeeds.
  base::Result<void> kill();
  HostedKiller clone_killer() const { return HostedKiller(id_, client_); }
  // "HostedKiller { id: <id> }"
  std::string debug_text() const;

 private:
  std::string id_;
  std::shared_ptr<PtyClient> client_;
};

class HostedMaster {
 public:
  HostedMaster(std::string id, std::shared_ptr<PtyClient> client, PtySize size,
               ChannelReader reader);
  HostedMaster(HostedMaster&& other) noexcept;
  HostedMaster& operator=(HostedMaster&&) = delete;
  HostedMaster(const HostedMaster&) = delete;
  // Forgets the session and sends close, unless the client is handing off
  // (the session then stays in the keeper for the next host).
  ~HostedMaster();

  // Stores the size and sends resize; never fails.
  base::Result<void> resize(PtySize size);
  PtySize get_size() const;
  // The first call takes the reader; later calls fail with "a hosted session has one reader".
  base::Result<ChannelReader> try_clone_reader();
  HostedWriter take_writer() const { return HostedWriter(id_, client_); }
  std::optional<int> process_group_leader() const { return std::nullopt; }
  std::optional<int> as_raw_fd() const { return std::nullopt; }
  std::optional<std::string> tty_name() const { return std::nullopt; }

  const std::string& id() const { return id_; }

 private:
  std::string id_;
  std::shared_ptr<PtyClient> client_;
  mutable locks::Mutex<PtySize> size_;
  locks::Mutex<std::optional<ChannelReader>> reader_;
};

// A keeper session as PtyClient::spawn and PtyClient::adopt hand it over.
struct HostedPty {
  OnceReceiver<std::uint32_t> exit;  // the exit code, once; closes when the link is lost
  HostedMaster master;
  HostedKiller killer;
  std::optional<std::uint32_t> pid;
  std::shared_ptr<ResizeHook> resize_hook;  // only for keepers of protocol 4 or later
};

}  // namespace pty_client
