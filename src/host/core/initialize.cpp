// Bringing the terminals back at start: adopting the sessions a running
// keeper holds, with their output replayed into their histories; choosing the
// project to show; and the resume batch of adopted sessions that no pane has
// replayed yet.
#include <algorithm>
#include <thread>

#include "host/core/consumer.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/hosted_meta.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/records/records.hpp"
#include "host/core/session.hpp"
#include "host/core/session_pty.hpp"
#include "host/core/windows/windows.hpp"
#include "host/history/history.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/stream_opt/stream_opt.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/models/project.hpp"

namespace core {

namespace {

// How long restored sessions wait for a pane before the host stops counting.
constexpr std::chrono::seconds resume_deadline{60};

// The keeper's description beside the decoded meta, so that sorting moves both together.
struct Parsed {
  keeper_protocol::SessionInfo info;
  HostedMeta meta;
};

// Tab position first (absent after present), then createdAt byte by byte.
bool adopted_before(const Parsed& a, const Parsed& b) {
  if (a.meta.tab_index.has_value() != b.meta.tab_index.has_value()) {
    return a.meta.tab_index.has_value();
  }
  // Past the first test both indices are present or both absent, so checking one is enough.
  // Indices 2, none, 0 come out as 0, 2, none; equal indices fall through to the creation time.
  if (a.meta.tab_index && *a.meta.tab_index != *b.meta.tab_index) {
    return *a.meta.tab_index < *b.meta.tab_index;
  }
  return a.meta.session.created_at < b.meta.session.created_at;
}

}  // namespace

// Fails only when no project can be chosen, and then returns before the meta sync, the record
// saver and the deadline are started. A keeper that can't be reached is no failure.
base::Result<void> Core::initialize() {
  std::vector<std::pair<std::string, std::string>> used;  // (time text, project id)
  // A keeper that already runs; none is launched here.
  auto connected = pty_client::PtyClient::try_connect();
  if (auto* error = std::get_if<keeper_pipe::ConnectError>(&connected)) {
    if (error->kind() == keeper_pipe::ConnectError::Kind::not_running) {
      // Only the answer that no keeper runs leads to this clean-up. After another connection error
      // one may still be running, so that case is just logged.
      host_files::remove_stale_copies(std::nullopt);
    } else {
      debug::log("pty", debug::format("could not restore sessions: {}", error->text()));
    }
  } else {
    auto client = std::get<std::shared_ptr<pty_client::PtyClient>>(std::move(connected));
    install_keeper_hooks(client);
    *keeper_.lock() = client;
    restore_hosted_sessions(client, used);
  }
  // The start-up list: the project of the most recently used session first.
  std::stable_sort(used.begin(), used.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The list is sorted newest first, so keeping a project's first appearance puts it at the place
  // of its latest session. Project A at 09:00 and 10:00 with B at 11:00 gives B, A.
  std::vector<std::string> startup;
  for (const auto& [time, project] : used) {
    if (std::find(startup.begin(), startup.end(), project) == startup.end()) {
      startup.push_back(project);
    }
  }
  // Without a keeper the recorded sessions open anew.
  if (!keeper_client()) {
    for (auto& project : records().reopen_recorded_sessions()) {
      if (std::find(startup.begin(), startup.end(), project) == startup.end()) {
        startup.push_back(std::move(project));
      }
    }
  }

  std::string chosen;
  {
    auto inner = state_->lock();
    std::optional<models::Project> first;
    // Just the front of the list is tried. When it is empty or its project no longer resolves,
    // startup_project chooses instead.
    if (!startup.empty()) first = inner_state::project_by_id(*inner, startup.front());
    if (!first) {
      auto project = inner_state::startup_project(*inner);
      if (!project) return std::move(project).take_error();
      first = std::move(*project);
    }
    // The id alone leaves this block, so the window and project calls below run with the state
    // lock released.
    chosen = first->id;
  }
  // Without a desktop application the project waits pinned, and a
  // keeper runs before any window asks for a session.
  if (link_->connected()) {
    windows().open_startup_window(chosen, startup);
  } else {
    projects().pin_project(chosen);
    retire_idle_host();
  }
  spawn_hosted_meta_sync();
  records().spawn_session_record_saver();
  // An empty list means that no session was adopted, so no batch is waiting for a pane.
  if (!startup.empty()) spawn_resume_deadline();
  return {};
}

// Works in two passes: every meta is parsed and sorted first, then the sessions are adopted in
// that order, because each is appended to session_order as it comes. A session that can't be
// adopted or read is logged and skipped without stopping the rest. Each success adds its time and
// project to `used`.
void Core::restore_hosted_sessions(const std::shared_ptr<pty_client::PtyClient>& client,
                                   std::vector<std::pair<std::string, std::string>>& used) {
  std::vector<Parsed> parsed;
  for (const auto& info : client->link().sessions) {
    auto meta = HostedMeta::parse(info.meta);
    if (!meta) {
      // Not this host's: taken over only to be ended.
      if (auto adopted = client->adopt(info)) (void)adopted->first.killer.kill();
      continue;
    }
    parsed.push_back({info, std::move(*meta)});
  }
  std::stable_sort(parsed.begin(), parsed.end(), adopted_before);
  std::vector<std::string> adopted_ids;
  for (auto& [info, meta] : parsed) {
    // Its project: by id, by folder, else the meta's as a temporary one.
    std::string project_id;
    models::TerminalSession record = meta.session;
    record.status = "running";
    {
      auto inner = state_->lock();
      if (auto project = inner_state::project_by_id(*inner, meta.project.id)) {
        project_id = project->id;
      } else if (auto covering = inner_state::project_for_directory(*inner, meta.project.path)) {
        project_id = covering->id;
      } else {
        models::Project temporary = meta.project;
        temporary.persistent = false;
        project_id = temporary.id;
        // The temporary project keeps the meta's id. emplace leaves an entry that already has this
        // id alone, and the search below keeps the id from being listed twice.
        inner->temporary_projects.emplace(project_id, temporary);
        if (std::find(inner->project_order.begin(), inner->project_order.end(), project_id) ==
            inner->project_order.end()) {
          inner->project_order.push_back(project_id);
        }
      }
    }
    // The project found by folder may have another id than the one in the meta, so the record is
    // pointed at the project really used.
    record.project_id = project_id;
    auto adopted = client->adopt(info);
    if (!adopted) {
      debug::log("pty", debug::format("could not restore id={}: {}", info.id, adopted.error()));
      continue;
    }
    auto& [pty, replay] = *adopted;
    // The reader and the writer are taken while `pty` still owns the master, which moves into the
    // session further down. A failure here comes before the writer is started or the session
    // enters the map.
    auto reader = pty.master.try_clone_reader();
    if (!reader) {
      debug::log("pty", debug::format("could not restore id={}: {}", info.id, reader.error()));
      continue;
    }
    WriterSender sender = spawn_session_writer(
        info.id, keeper_write(std::make_shared<pty_client::HostedWriter>(pty.master.take_writer())),
        clock_);
    {
      auto inner = state_->lock();
      ManagedSession session(record, std::make_unique<HostedMasterOf>(std::move(pty.master)),
                             std::move(sender),
                             std::make_unique<HostedKillerOf>(pty.killer.clone_killer()), info.cols,
                             info.rows, pty.pid);
      session.clock = clock_;
      session.hosted = true;
      if (meta.launch) {
        session.launch = *meta.launch;
        // An adopted launcher follows the shell its command opened.
        if (meta.launch->kind == LaunchState::Kind::adopted && meta.launch->pid != 0) {
          session.pid = meta.launch->pid;
        }
      }
      // emplace would keep an existing entry with this id, so the old one is erased first.
      inner->sessions->erase(info.id);
      inner->sessions->emplace(info.id, std::move(session));
      inner->session_order.push_back(info.id);
      if (meta.selected) inner->selected_sessions[project_id] = info.id;
    }
    // The session must be in the map by now, since the replay looks it up by id. The reader starts
    // only afterwards, so the old output enters the history ahead of anything live. The state lock
    // is free here because the replay takes it itself.
    replay_restored_history(info.id, replay, info.cols, info.rows, meta.look_here);
    // The exit of an adopted session travels in band like a spawned one's.
    auto [output_sender, output_receiver] = output_channel();
    spawn_session_reader(info.id, std::make_unique<HostedReader>(std::move(*reader), client),
                         pty.resize_hook,
                         OutputChannel{std::move(output_sender), std::move(output_receiver)});
    debug::log("pty", debug::format("restored id={} project={}", info.id, project_id));
    // The last interaction decides how recent the session is; a tab that was never touched counts
    // from its creation.
    used.emplace_back(record.interacted_at.value_or(record.created_at), project_id);
    adopted_ids.push_back(info.id);
  }
  *resume_batch_.lock() = std::move(adopted_ids);
}

// Feeds the kept output through on_terminal_data, one stretch of constant grid size at a time,
// between begin_replay and end_replay. The lock is released between those two, so the session is
// looked up again at the end and may be gone by then.
void Core::replay_restored_history(const std::string& id, const pty_client::Replay& replay,
                                   std::uint16_t cols, std::uint16_t rows, bool look_here) {
  if (debug::sync_debug()) {
    debug::sync_log("journal", debug::format("restore session={} bytes={} grids={}", id,
                                             replay.bytes.size(), replay.grids.size()));
  }
  {
    auto inner = state_->lock();
    if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
      it->second.begin_replay();
    }
  }
  auto set_grid = [&](std::uint16_t c, std::uint16_t r) { note_replayed_grid(id, c, r); };
  stream_opt::StreamOpt optimiser;
  std::string carry;
  for (const auto& run :
       history::grid_runs(replay.bytes, 0, replay.grids, cols, rows, history::Boundaries::bytes)) {
    // The size is noted before its text, so that the text is taken at the width it was written
    // for.
    set_grid(run.cols, run.rows);
    // Runs are cut at byte positions and may split a character. If one ends in C3 and the next
    // starts with A9, C3 stays in `carry` until both bytes can go out together.
    carry.append(run.text);
    std::string text = take_utf8_prefix(carry);
    if (text.empty()) continue;
    std::string optimised = stream_opt::optimize(optimiser, std::move(text));
    if (!optimised.empty()) on_terminal_data(id, std::move(optimised));
  }
  // What the optimiser still holds came before the bytes left in `carry`, so it goes first. An
  // unfinished character at the very end is converted lossily rather than dropped.
  std::string rest = stream_opt::take_pending(optimiser);
  codec::utf8::append_lossy(rest, carry);
  if (!rest.empty()) on_terminal_data(id, std::move(rest));
  // Leaves the session at the keeper's current size, whatever the last run used and even when
  // there was no run.
  set_grid(cols, rows);
  auto inner = state_->lock();
  if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
    it->second.end_replay(look_here);
  }
}

// Hands out a copy and leaves the batch as it is; ids leave it through note_session_resumed or the
// deadline.
std::optional<std::vector<std::string>> Core::resume_pending() {
  auto batch = resume_batch_.lock();
  if (batch->empty()) return std::nullopt;
  return *batch;
}

void Core::note_session_resumed(const std::string& id) {
  bool was_waiting = false;
  bool none_left = false;
  {
    auto batch = resume_batch_.lock();
    const auto before = batch->size();
    // The change in size tells whether the id was waiting. An unknown id or a repeated call
    // changes nothing and returns early, so the closing message isn't logged again.
    std::erase(*batch, id);
    was_waiting = batch->size() != before;
    none_left = batch->empty();
  }
  if (!was_waiting) return;
  if (debug::sync_debug()) debug::sync_log("resume", debug::format("session {} resumed", id));
  if (none_left) debug::log("resume", "every restored session has resumed");
}

void Core::spawn_resume_deadline() {
  // The thread holds Core weakly, so the wait doesn't keep it alive. The clock is captured on its
  // own because the sleep must work even after Core is gone.
  std::thread(debug::with_thread_tag("resume-deadline", [weak = weak_from_this(), clock = clock_] {
    clock->sleep_for(resume_deadline);
    auto core = weak.lock();
    if (!core) return;
    std::size_t count = 0;
    {
      auto batch = core->resume_batch_.lock();
      count = batch->size();
      // From here resume_pending answers none, and a pane that replays later is no longer counted.
      // The number is taken under the same lock, before clearing, for the message below.
      batch->clear();
    }
    if (count != 0) {
      debug::log("resume", debug::format("{} restored session(s) had no pane replay them within "
                                         "60s (not mounted)",
                                         count));
    }
  })).detach();
}

}  // namespace core
