// What the tests and the embedding entry may change about a Core when it is
// built: where the keeper comes from, the shells, the clock, which periodic
// threads run, and the hooks a test holds an operation at.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/awake/holder.hpp"
#include "host/core/clock.hpp"
#include "host/core/process_facts.hpp"
#include "host/pty_client/launch_from.hpp"
#include "shared/base/result.hpp"
#include "shared/models/shell.hpp"

namespace core {

class Core;

// Defaults are the running executable and the support folder.
struct CoreOptions {
  std::function<base::Result<pty_client::LaunchFrom>()> keeper_launch_from;
  // The shells offered; none means the shells of this computer.
  std::optional<std::vector<models::ShellProfile>> profiles;
  // Whether a linked keeper runs an earlier build and has nothing to keep
  // (it is then retired); tests run a keeper of another executable than
  // themselves and keep it.
  std::function<bool(pty_client::PtyClient&)> idle_and_outdated = pty_client::idle_and_outdated;
  // The time and the periodic threads' waits.
  std::shared_ptr<Clock> clock = system_clock();
  // Reads what runs in a session (its shell's children and its process
  // record) for the activity sweep, with no lock held. A read of /proc may
  // block (a process stuck on a hung mount), so only the sweep waits on it.
  std::function<ProcessFacts(const ProcessQuery&)> inspect_process = inspect_process_tree;
  // Whether "presence", "vp-watch" and "act-watch" run, and with them
  // "notice-watch" unless `notice_watch` is off.
  bool sweeps = true;
  // Runs with no lock held after a pairing or sign-in has passed its checks
  // and before its client is admitted (a test holds it there to let a
  // revocation land in between).
  std::function<void(const std::string& client_id)> before_admission;
  bool notice_watch = true;
  // How the thread "keep-awake" (which runs with the sweeps) takes the
  // machine's sleep inhibitors: logind on the system bus.
  awake::Power keep_awake_power;
  // Whether the desktop asks for a dark look, read at start and twice a
  // second by the thread "theme-watch" (which runs with the sweeps).
  std::function<bool()> prefers_dark;
  // A PEM file of trust anchors for the account service (its device
  // registry, binding and push relay) used instead of the system's store (a
  // test's double); empty for the system's store.
  std::string account_ca_file;
  // Reads a text a command-line client sent that is none of its own
  // messages as a client message: the client commands' intake, which Core
  // does not call itself. Handed over when the host is wired; none drops
  // such texts.
  std::function<void(Core& core, const std::string& client_id, const std::string& text)>
      client_intake;
  // Whether a gate runs, in place of the gate companion's own answer: a
  // test that plans port bridges with no gate process answers for one.
  // None asks the companion.
  std::function<bool()> gate_running;
  // Whether the internet answers, for the connectivity monitor, and its
  // pause between probes; none: the machine's own probe every 10 s.
  std::function<base::Result<bool>()> connectivity_probe;
  std::chrono::milliseconds connectivity_period{10000};
};

}  // namespace core
