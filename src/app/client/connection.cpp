/*
 * Pairs each outgoing call with a reply slot under a fresh id, and fills that slot from the reply
 * or from the end of the connection. call() files the slot in the live connection's pending map,
 * complete() takes it out, and set_up() and set_down() fail what is left in the connection they
 * replace or close. Slots are filled after the connection lock is let go, because a fill can run a
 * caller's callback.
 */
#include "app/client/connection.hpp"

#include <thread>

namespace client {

std::atomic<bool>& crash_reports_switch() {
  static std::atomic<bool> on{false};
  return on;
}

void ReplySlot::fill(CallResult result) {
  std::function<void(CallResult)> done;
  {
    std::lock_guard lock(mutex_);
    // The first fill wins; a later one changes nothing and runs no callback.
    if (result_) return;
    if (done_) {
      done = std::move(done_);
      // Copied, not moved, because the callback below still needs the value.
      result_ = result;
    } else {
      result_ = std::move(result);
    }
  }
  filled_.notify_all();
  // Runs outside the lock so that the callback may use this slot again. With no callback, `result`
  // has been moved away and is not touched.
  if (done) done(std::move(result));
}

CallResult ReplySlot::wait() {
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return result_.has_value(); });
  return *result_;
}

std::optional<CallResult> ReplySlot::wait_for(std::chrono::milliseconds limit,
                                              std::chrono::milliseconds poll) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (result_) return result_;
    }
    // The slot is looked at before the clock, so a limit of zero still finds a ready result. With
    // a limit of 100 ms and a poll of 30, the looks fall near 0, 30, 60, 90 and 120 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(poll);
  }
}

void ReplySlot::then(std::function<void(CallResult)> done) {
  std::optional<CallResult> ready;
  {
    std::lock_guard lock(mutex_);
    if (result_) {
      ready = result_;
    } else {
      done_ = std::move(done);
    }
  }
  if (ready) done(std::move(*ready));
}

std::variant<std::shared_ptr<ReplySlot>, std::string> Connection::call(const std::string& label,
                                                                       const std::string& op,
                                                                       nlohmann::json args) {
  std::lock_guard lock(live_mutex_);
  if (!live_) return std::string(host_not_running);
  // Ids start at 1 and run on across connections, so a late reply cannot match a newer call.
  std::uint64_t id = next_id_.fetch_add(1) + 1;
  auto slot = std::make_shared<ReplySlot>();
  // The slot is filed before the frame goes out, with the lock held across both, so even a quick
  // reply finds it in complete().
  live_->pending.emplace(id, slot);
  desktop_pipe::client_msg::Call message{id, op, label, std::move(args)};
  if (!live_->writer(
          desktop_pipe::frame::encode_json(desktop_pipe::ClientMsg(std::move(message))))) {
    live_->pending.erase(id);
    return std::string(host_not_running);
  }
  return slot;
}

bool Connection::notify(const std::string& label, const std::string& op, nlohmann::json args) {
  return send(desktop_pipe::client_msg::Call{std::nullopt, op, label, std::move(args)});
}

bool Connection::send(const desktop_pipe::ClientMsg& message) {
  std::string frame = desktop_pipe::frame::encode_json(message);
  std::lock_guard lock(live_mutex_);
  return live_ && live_->writer(std::move(frame));
}

void Connection::complete(std::uint64_t id, CallResult result) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(live_mutex_);
    if (!live_) return;
    auto it = live_->pending.find(id);
    if (it == live_->pending.end()) return;
    slot = std::move(it->second);
    live_->pending.erase(it);
  }
  slot->fill(std::move(result));
}

void Connection::set_up(FrameSink writer) {
  leaving_.lock()->reset();
  std::optional<Live> old;
  {
    std::lock_guard lock(live_mutex_);
    old = std::move(live_);
    live_ = Live{std::move(writer), {}};
  }
  if (old) {
    for (auto& [id, slot] : old->pending) slot->fill(std::string(host_not_running));
  }
}

std::optional<std::string> Connection::set_down(const std::string& reason) {
  std::optional<Live> old;
  {
    std::lock_guard lock(live_mutex_);
    old = std::move(live_);
    // Moving from an optional leaves it engaged, so without the reset live() would still say true.
    live_.reset();
  }
  if (old) {
    for (auto& [id, slot] : old->pending) slot->fill(reason);
  }
  auto leaving = leaving_.lock();
  std::optional<std::string> note = std::move(*leaving);
  leaving->reset();
  return note;
}

bool Connection::live() {
  std::lock_guard lock(live_mutex_);
  return live_.has_value();
}

void Connection::note_leaving(std::string reason) {
  *leaving_.lock() = std::move(reason);
}

void Connection::note_state(const std::string& label, const nlohmann::json& payload) {
  if (!payload.is_object()) return;
  if (auto it = payload.find("crashReports"); it != payload.end() && it->is_boolean()) {
    crash_reports_switch().store(it->get<bool>(), std::memory_order_release);
  }
  if (auto it = payload.find("currentProjectId"); it != payload.end() && it->is_string()) {
    (*projects_.lock())[label] = it->get<std::string>();
  }
}

std::optional<std::string> Connection::project_of(const std::string& label) {
  auto projects = projects_.lock();
  auto it = projects->find(label);
  if (it == projects->end()) return std::nullopt;
  return it->second;
}

void Connection::forget_window(const std::string& label) {
  projects_.lock()->erase(label);
}

}  // namespace client
