// The push worker and what feeds it back: one thread ("push") takes the
// outbox's push requests one at a time, seals each for its device, posts it
// to the account service's relay and turns the relay's answer into the
// outbox's retry times, the worker's pause and the store's push data. It
// holds Core only between calls, never across one, and ends when Core (the
// channel's only producer) is gone. Also here: storing what a device
// registers with "push.token".
#include <cstdio>
#include <future>
#include <thread>
#include <tuple>

#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/provisioning/call.hpp"
#include "host/push/outcome.hpp"
#include "host/push/push_seal.hpp"
#include "host/push/registration.hpp"
#include "host/push/relay.hpp"
#include "host/push/worker_state.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/security/thread_state.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::pushes {

namespace {

// Runs the push thread and applies what comes of each push. The thread is detached and reaches
// Core through a weak pointer, which it locks once before the call to read the host's id and
// secret and once after it to act on the answer; if Core is gone at either point, the thread ends.
// The pause is kept in the thread's own `PushWorkerState` and needs no lock, while tokens, grants
// and sealing keys are changed in the store inside `with_inner`. `spawn_push_worker` must come
// before the destructor has anything to wait for.
void sync(const std::string& message) {
  if (debug::sync_debug()) debug::sync_log("completion", message);
}

void complain(const std::string& line) {
  // The whole line is built first and written with one call, so that output from other threads
  // does not land in the middle of it.
  const std::string text = "quorvane: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// An account call's result as the push rules read it.
push::RelayAnswer relay_answer(provisioning::CallResult<push::RelayReply> result) {
  if (result) return std::move(result).value();
  const provisioning::ControlPlaneError& error = result.error();
  // An error counts as `other` unless one of the tests below knows it better; its text is kept in
  // each case.
  push::RelayError relay{push::RelayError::Kind::other, error.display()};
  if (error.as<provisioning::ControlPlaneError::SecretRejected>()) {
    relay.kind = push::RelayError::Kind::unauthorized;
  } else if (const auto* other = error.as<provisioning::ControlPlaneError::Other>();
             other != nullptr && other->chain.rate_limited() != nullptr) {
    relay.kind = push::RelayError::Kind::rate_limited;
  }
  return relay;
}

}  // namespace

// The worker cannot start here: it needs `weak_from_this`, which gives an empty pointer until a
// shared pointer owns Core.
Pushes::Pushes(Core& core) : core_(core) {
  std::tie(push_sender_, push_receiver_) = PushQueue::make({});
}

Pushes::~Pushes() {
  // Must come before the wait: closing the channel is what wakes an idle worker and makes it
  // leave.
  push_sender_.reset();
  // The future is invalid when no worker was started. On the worker's own thread the wait could
  // not succeed, because the promise is kept only when that thread leaves its loop.
  if (push_worker_left_.valid() && std::this_thread::get_id() != push_worker_thread_) {
    // Bounded by one call's time-out plus a second; after that, destruction goes on whether or not
    // the worker has finished.
    push_worker_left_.wait_for(provisioning::kCallTimeout + std::chrono::seconds(1));
  }
}

Pushes::PushQueue::Pushed Pushes::push(push::PushRequest request) const {
  return push_sender_.push(std::move(request));
}

void Pushes::spawn_push_worker() {
  std::promise<void> left;
  push_worker_left_ = left.get_future().share();
  // The clock and the CA file are captured by themselves, so the worker can use them while it
  // holds no reference to Core.
  std::thread worker(debug::with_thread_tag(
      "push",
      [weak = core_.weak_from_this(), consumer = std::move(push_receiver_), clock = core_.clock_,
       ca_file = core_.options_->account_ca_file, left = std::move(left)]() mutable {
        platform::posix::name_this_thread("push");
        // A destructor does this so that each `return` in the loop is covered. Declared ahead of
        // the loop, it runs after the loop's locals are gone, any Core reference among them, and
        // the thread state is released before the waiting side is told.
        struct Leaving {
          std::promise<void>& left;
          ~Leaving() {
            security::release_thread_state();
            left.set_value();
          }
        } leaving{left};
        PushQueue& queue = consumer.queue();
        push::PushWorkerState state;
        for (;;) {
          // Nothing of the crypto library's per-thread state (random
          // generators, error queue) is kept across the wait: a worker still
          // waiting while the process exits holds nothing the exit would
          // leave behind.
          security::release_thread_state();
          std::optional<push::PushRequest> request;
          // Any result but an item ends the thread; this is how the closed channel stops it.
          if (queue.wait_pop(request) != PushQueue::Popped::item) return;
          // Read after the wait, which may have been long, so that the pause is tested against the
          // present time.
          const auto now = static_cast<std::uint64_t>(clock->unix_ms());
          std::string host_id;
          std::optional<std::string> secret;
          {
            // This reference lives only to the end of the block, so Core is not kept alive during
            // the sealing and the call.
            auto core = weak.lock();
            if (!core) return;
            // During a pause nothing is sealed or posted; the outbox is told when the pause ends
            // and the worker takes the next request.
            if (state.paused(now)) {
              core->notices().note_push_paused(request->device_id, request->notice_session,
                                               static_cast<std::int64_t>(state.paused_until));
              continue;
            }
            core->with_inner([&](Inner& inner) {
              // Copied afresh for each push, so a host secret that has changed is used from the
              // next push on.
              host_id = inner.store.state().host.id;
              secret = inner.store.state().network.host_secret;
            });
          }
          auto envelope = push::seal::seal(request->seal_key, request->payload);
          if (!envelope) {
            complain("a push could not be sealed: " + envelope.error());
            continue;
          }
          push::Verdict verdict;
          // A grant is its own bearer and needs no host secret, so this route is tested first and
          // works on a host that has none.
          const bool grant = request->route.kind == models::PushVia::Kind::grant;
          if (grant) {
            verdict = push::grant_outcome_of(relay_answer(provisioning::call<push::RelayReply>(
                "/v1/push/send", push::grant_request(*request, *envelope), request->route.text,
                {ca_file})));
          } else if (!secret) {
            // Without a secret no call is made, but the push still goes through the settling below
            // like one that failed at the relay.
            verdict = {push::PushOutcome::failed, std::nullopt};
          } else {
            verdict = push::outcome_of(relay_answer(provisioning::call<push::RelayReply>(
                "/v1/host/push", push::relay_request(*request, host_id, *envelope), *secret,
                {ca_file})));
          }
          if (verdict.report) push::report(*verdict.report);
          sync(debug::format("push device={} session={} kind={} outcome={}", request->device_id,
                             request->payload.session_id, request->payload.kind,
                             push::outcome_name(verdict.outcome)));
          // The time is read again because the call took some: a request taken at 5,000 ms whose
          // call lasts 3,000 ms is settled at 8,000 ms.
          const auto follow = state.settle(verdict.outcome, request->route.kind,
                                           static_cast<std::uint64_t>(clock->unix_ms()));
          // Core may have gone during the call; its store and outbox went with it, so the answer
          // is dropped.
          auto core = weak.lock();
          if (!core) return;
          switch (follow) {
            case push::FollowUp::none:
              break;
            case push::FollowUp::clear_dead_token:
              core->pushes().clear_dead_push_token(request->device_id);
              break;
            case push::FollowUp::note_refused_grant:
              // The grant that was used goes along, so that a newer one registered during the call
              // can be told apart.
              core->pushes().note_refused_grant(request->device_id, request->route.text);
              break;
            case push::FollowUp::note_failed:
              core->notices().note_push_failed(request->device_id, request->notice_session);
              break;
          }
        }
      }));
  // Read before `detach`, after which the thread object no longer has the id.
  push_worker_thread_ = worker.get_id();
  worker.detach();
}

void Pushes::clear_dead_push_token(const std::string& device_id) {
  core_.with_inner([&](Inner& inner) {
    if (auto cleared = inner.store.set_device_push_token(device_id, std::nullopt); !cleared) {
      complain("a dead push token could not be cleared: " + cleared.error());
    }
  });
}

void Pushes::note_refused_grant(const std::string& device_id, const std::string& grant) {
  core_.with_inner([&](Inner& inner) {
    // The refusal is recorded whether or not the device still holds the grant, so
    // `store_push_token` can turn the same grant away if it is registered again.
    if (auto noted = inner.store.refuse_push_grant(grant); !noted) {
      complain("a refused push grant could not be noted: " + noted.error());
    }
    for (const auto& device : inner.store.state().devices) {
      if (device.device.id != device_id) continue;
      // Cleared only if it is still the refused grant; one registered in the meantime stays.
      if (device.push_grant == grant) {
        if (auto cleared = inner.store.set_device_push_grant(device_id, std::nullopt); !cleared) {
          complain("a refused push grant could not be cleared: " + cleared.error());
        }
      }
      break;
    }
  });
}

bool Pushes::store_push_token(const std::string& device_id, const std::optional<std::string>& token,
                              const std::optional<std::string>& seal_key,
                              const std::optional<std::string>& grant) {
  bool refused = false;
  bool unstored = false;
  core_.with_inner([&](Inner& inner) {
    auto& store = inner.store;
    // The token is stored first, and if that fails the grant and the key are left as they were.
    if (auto stored = store.set_device_push_token(device_id, token); !stored) {
      complain("a push token could not be stored: " + stored.error());
      unstored = true;
      return;
    }
    // A grant is kept only beside a token: a registration without a token
    // clears both.
    std::optional<std::string> keep;
    // A grant of the wrong form, or one without a token, is dropped without counting as refused,
    // so the method still returns true.
    if (token && grant && push::valid_grant(*grant)) {
      if (store.push_grant_refused(*grant)) {
        refused = true;
      } else {
        keep = grant;
      }
    }
    // Called even when `keep` is empty, which is how a grant from an earlier registration is
    // removed.
    if (auto stored = store.set_device_push_grant(device_id, keep); !stored) {
      complain("a push grant could not be stored: " + stored.error());
    }
    if (seal_key) {
      // A key that is absent or has no canonical form leaves the stored key in place.
      if (auto key = push::canonical_seal_key(*seal_key)) {
        if (auto stored = store.set_device_push_seal_key(device_id, *key); !stored) {
          complain("a push sealing key could not be stored: " + stored.error());
        }
      }
    }
  });
  // True although nothing was stored, because false is kept for a refused grant; the outbox is not
  // flushed.
  if (unstored) return true;
  sync(debug::format("push token device={} registered={} grant_refused={}", device_id,
                     token.has_value(), refused));
  // Flushed after the lock is released, and also when the grant was refused, since the token
  // itself was stored.
  core_.notices().flush_notice_outbox(true);
  return !refused;
}

}  // namespace core::pushes
