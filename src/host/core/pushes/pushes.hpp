// Pushes to the devices: the channel from the notice outbox to the push
// worker, the worker ("push") that seals each push for its device and posts
// it to the account service's relay, and the store's push data the relay's
// answers change (dead tokens, refused grants) or a device registers with
// "push.token".
#pragma once

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "host/push/push_request.hpp"
#include "shared/base/outbound_queue.hpp"

namespace core {

class Core;

namespace pushes {

class Pushes {
 public:
  // The push worker's channel, unbounded; the worker ends once it closes.
  using PushQueue = base::OutboundQueue<push::PushRequest>;

  // Makes the channel; the worker starts with `spawn_push_worker`. `core`
  // outlives this object (it is Core's member).
  explicit Pushes(Core& core);
  // Closes the channel. A push the worker is posting gets its answer first
  // (at most one call's time-out); the worker itself never waits for its
  // own end.
  ~Pushes();
  Pushes(const Pushes&) = delete;
  Pushes& operator=(const Pushes&) = delete;

  // Hands a request to the worker; `closed` once the worker is gone.
  PushQueue::Pushed push(push::PushRequest request) const;

  // Starts the worker; once, after Core is shared. It holds Core only
  // between calls, never across one.
  void spawn_push_worker();

  // Stores a device's push registration ("push.token") and flushes the
  // outbox; false when the grant is one the relay refused before (it is
  // then not kept).
  bool store_push_token(const std::string& device_id, const std::optional<std::string>& token,
                        const std::optional<std::string>& seal_key,
                        const std::optional<std::string>& grant);
  // The worker's hooks on the store after a push.
  void note_refused_grant(const std::string& device_id, const std::string& grant);
  void clear_dead_push_token(const std::string& device_id);
  // Gives a removed device's grant back to the account service; a grant of
  // the wrong form is not sent. Blocks on the call: run it as a task.
  // Failures are reported, never returned.
  void release_push_grant(const std::string& grant);

 private:
  Core& core_;
  PushQueue::Producer push_sender_;
  // The channel's end until the worker takes it.
  PushQueue::Consumer push_receiver_;
  // Ready once the worker has let go of everything it held, so a Core that
  // goes lets a push in flight finish first; and the worker's thread, which
  // may itself drop the last reference to Core.
  std::shared_future<void> push_worker_left_;
  std::thread::id push_worker_thread_;
};

}  // namespace pushes
}  // namespace core
