// A session's writer, reader and consumer threads with the channels between
// them, and what the consumer calls behind the output: grid reports and the
// exit handling.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "host/core/consumer.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/session_pty.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"

namespace core {

namespace {

// One read of the terminal; the buffer is allocated once per session.
constexpr std::size_t read_block = 16384;

// The queue's waits are a condition variable's, in real time: the batching
// of a live session goes by the system's clock, whatever clock Core keeps.
class QueueIo final : public ConsumerIo {
 public:
  explicit QueueIo(OutputReceiver receiver) : receiver_(std::move(receiver)) {}
  base::Clock& clock() override { return *clock_; }
  Received next(std::optional<Mono> deadline, std::optional<RawOutput>& out) override {
    switch (receiver_.queue().wait_pop(out, deadline.value_or(Mono::max()))) {
      case OutputQueue::Popped::item:
        return Received::value;
      case OutputQueue::Popped::end:
        return Received::closed;
      case OutputQueue::Popped::timed_out:
        break;
    }
    return Received::timed_out;
  }

 private:
  OutputReceiver receiver_;
  std::shared_ptr<base::Clock> clock_ = base::system_clock();
};

// A keeper session's records taken straight from its channel: the link
// thread routes whole frames of the keeper's, so a reader thread that only
// copied them into the output channel would cost every chunk a copy and
// a thread hand-off more. Size reports come in order with the output; the
// end carries the exit as the reader thread would have queued it.
class HostedIo final : public ConsumerIo {
 public:
  // `grids`: the keeper reports sizes (a hook was given); without, a size
  // report is passed over, as a reader without a hook passes it.
  HostedIo(std::unique_ptr<OutputReader> reader, bool grids)
      : owned_(std::move(reader)), reader_(static_cast<HostedReader&>(*owned_)), grids_(grids) {}
  ~HostedIo() override { owned_->finished(); }
  base::Clock& clock() override { return *clock_; }
  Received next(std::optional<Mono> deadline, std::optional<RawOutput>& out) override {
    if (ended_) return Received::closed;
    pty_client::RecvStatus status = pty_client::RecvStatus::closed;
    std::optional<pty_client::HostOutput> item;
    do {
      item = reader_.channel().next(deadline.value_or(Mono::max()), status);
    } while (item && !grids_ &&
             std::holds_alternative<pty_client::HostOutput::Resized>(item->item));
    if (!item && status == pty_client::RecvStatus::timed_out) return Received::timed_out;
    if (item) {
      if (auto* data = std::get_if<pty_client::HostOutput::Data>(&item->item)) {
        out.emplace(RawOutput{RawOutput::Data{std::move(data->bytes)}});
        return Received::value;
      }
      if (auto* size = std::get_if<pty_client::HostOutput::Resized>(&item->item)) {
        out.emplace(RawOutput{RawOutput::Grid{size->cols, size->rows}});
        return Received::value;
      }
    }
    // The exit, or the end of the route: what the end carries goes last.
    ended_ = true;
    if (auto code = reader_.exit_at_end()) {
      out.emplace(RawOutput{RawOutput::Exit{*code}});
      return Received::value;
    }
    return Received::closed;
  }

 private:
  std::unique_ptr<OutputReader> owned_;
  HostedReader& reader_;
  bool grids_;
  bool ended_ = false;
  std::shared_ptr<base::Clock> clock_ = base::system_clock();
};

class CoreSink final : public ConsumerSink {
 public:
  CoreSink(std::shared_ptr<Core> core, std::string id)
      : core_(std::move(core)), id_(std::move(id)) {}
  void data(std::string text) override { core_->on_terminal_data(id_, std::move(text)); }
  void grid(std::uint16_t cols, std::uint16_t rows) override {
    core_->record_grid_change(id_, cols, rows);
  }
  void exit(std::uint32_t code) override { core_->on_session_exit(id_, code); }

 private:
  std::shared_ptr<Core> core_;
  std::string id_;
};

}  // namespace

std::pair<WriterSender, WriterReceiver> writer_channel() {
  WriterQueue::Bound bound;
  bound.items = writer_capacity;
  bound.when_full = WriterQueue::WhenFull::refuse;
  return WriterQueue::make(std::move(bound));
}

std::pair<OutputSender, OutputReceiver> output_channel() {
  OutputQueue::Bound bound;
  bound.items = output_capacity;
  bound.when_full = OutputQueue::WhenFull::wait;
  return OutputQueue::make(std::move(bound));
}

WriterSender spawn_session_writer(const std::string& id,
                                  std::function<base::Result<void>(std::string_view)> write,
                                  std::shared_ptr<Clock> clock) {
  auto [sender, receiver] = writer_channel();
  try {
    std::thread(debug::with_thread_tag("quorvane-pty-writer", [id, write = std::move(write),
                                                               clock = std::move(clock),
                                                               receiver =
                                                                   std::move(receiver)]() mutable {
      ::pthread_setname_np(::pthread_self(), "quorvane-pty-wr");
      std::optional<std::string> block;
      while (receiver.queue().wait_pop(block) == WriterQueue::Popped::item) {
        const auto began = clock->now();
        auto wrote = write(*block);
        const auto took = clock->now() - began;
        if (took > std::chrono::milliseconds(500) && debug::sync_debug()) {
          debug::sync_log(
              "input",
              debug::format("slow write session={} bytes={} took_ms={}", id, block->size(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        }
        if (!wrote) {
          if (debug::sync_debug()) {
            debug::sync_log("input", debug::format("writer ended session={}", id));
          }
          return;
        }
      }
    })).detach();
  } catch (const std::system_error&) {
    // No writer: input to the session is dropped by the failing sends.
  }
  return std::move(sender);
}

void Core::spawn_session_reader(const std::string& id, std::unique_ptr<OutputReader> reader,
                                std::shared_ptr<pty_client::ResizeHook> hook,
                                OutputChannel channel) {
  if (dynamic_cast<HostedReader*>(reader.get()) != nullptr) {
    // The consumer reads the keeper's channel itself: no reader thread, and
    // size reports arrive as its records rather than through the hook.
    const bool grids = hook != nullptr;
    if (grids) {
      auto inner = state_->lock();
      if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
        it->second.keeper_reports_grid = true;
      }
    }
    hook.reset();
    std::thread(debug::with_thread_tag("merge-" + id, [core = shared_from_this(), id,
                                                       reader = std::move(reader), grids,
                                                       running = session_consumers_]() mutable {
      {
        HostedIo io(std::move(reader), grids);
        CoreSink sink(std::move(core), id);
        run_consumer(io, sink);
      }
      running.reset();
    })).detach();
    return;
  }
  OutputSender sender = std::move(channel.sender);
  OutputReceiver receiver = std::move(channel.receiver);
  if (hook) {
    hook->set([grid_sender = sender](std::uint16_t cols, std::uint16_t rows) {
      grid_sender.push(RawOutput{RawOutput::Grid{cols, rows}});
    });
    auto inner = state_->lock();
    if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
      it->second.keeper_reports_grid = true;
    }
  }
  hook.reset();
  std::thread(debug::with_thread_tag("ptyreader-" + id, [reader = std::move(reader),
                                                         sender = std::move(sender)]() mutable {
    std::string buffer(read_block, '\0');
    for (;;) {
      const std::size_t got = reader->read(buffer.data(), buffer.size());
      if (got == 0) break;
      if (sender.push(RawOutput{RawOutput::Data{buffer.substr(0, got)}}) !=
          OutputQueue::Pushed::queued) {
        break;
      }
    }
    if (auto code = reader->exit_at_end()) {
      sender.push(RawOutput{RawOutput::Exit{*code}});
    }
    reader->finished();
    // The reader goes first: a keeper session's resize hook,
    // which holds a sender too, goes with it.
    reader.reset();
  })).detach();
  std::thread(debug::with_thread_tag("merge-" + id, [core = shared_from_this(), id,
                                                     receiver = std::move(receiver),
                                                     running = session_consumers_]() mutable {
    {
      QueueIo io(std::move(receiver));
      CoreSink sink(std::move(core), id);
      run_consumer(io, sink);
    }
    // The sink held `Core`, maybe its last reference: only now is this
    // thread done with it.
    running.reset();
  })).detach();
}

void Core::record_grid_change(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  grid_epochs::GridEpoch epoch{0, cols, rows};
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    epoch.offset = it->second.output_offset;
    grid_epochs::push(it->second.history.grids, epoch);
  }
  if (debug::sync_debug()) {
    debug::sync_log("grid", debug::format("landed session={} new={}x{} at_offset={}", id, cols,
                                          rows, epoch.offset));
  }
  broadcast_grid_change(id, epoch);
}

void Core::on_session_exit(const std::string& id, std::uint32_t code) {
  // A launcher's tab ends with the status its command reported.
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it != inner->sessions->end() && it->second.launch.kind != LaunchState::Kind::plain &&
        it->second.launched_status) {
      code = *it->second.launched_status;
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("lock", debug::format("terminal-exit enter session={} code={}", id, code));
  }
  note_session_resumed(id);
  std::optional<ManagedSession> closed;
  std::optional<std::pair<std::uint64_t, std::string>> note;
  std::vector<std::string> windows;
  // What a kept session shows once it ended, copied under the lock.
  struct Kept {
    models::SessionActivity activity;
    std::string activity_since;
    bool taskbar_was_clear;
    models::TaskbarProgress taskbar;
    std::string taskbar_since;
    bool had_attention;
  };
  std::optional<Kept> kept;
  std::optional<std::string> closed_project;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("terminal-exit");
    if (code == 0) {
      closed = inner_state::close_session_in_inner(*inner, id, false);
      if (closed) closed_project = closed->session.project_id;
    } else if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
      const bool taskbar_was_clear = models::is_clear(it->second.session.taskbar);
      const bool had_attention = it->second.attention;
      inner_state::mark_session_exited(*inner, id, code,
                                       activity::Now{clock_->now(), clock_->wall()});
      auto& session = it->second;
      kept = Kept{session.session.activity,
                  session.session.activity_since.value_or(std::string()),
                  taskbar_was_clear,
                  session.session.taskbar,
                  session.session.taskbar_since.value_or(std::string()),
                  had_attention};
      note = session.append_exit_note(code);
      windows = inner->windows.subscribers(id);
    }
  }
  // The closed session is dropped here, outside the lock.
  closed.reset();
  if (note) {
    for (const auto& label : windows) link_->emit_data(label, id, note->first, note->second);
    remote_clients().send_terminal_output(id, note->second, note->first);
  }
  if (closed_project) {
    this->windows().clean_up_session_window(*closed_project, true);
    this->windows().update_dock_progress();
  }
  if (kept) {
    broadcast_activity(id, kept->activity, kept->activity_since);
    if (!kept->taskbar_was_clear) broadcast_taskbar(id, kept->taskbar, kept->taskbar_since);
    this->windows().update_dock_progress();
  }
  if (closed_project || kept) broadcast();
  // A kept session that wanted attention has its notices recalled; one that
  // ended cleanly keeps them, so the device still learns it finished.
  if (kept && kept->had_attention) notices().recall_session_notices(id);
}

}  // namespace core
