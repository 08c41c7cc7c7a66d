// The session records: built from the running sessions and written every
// 10 s by the "session-records" thread (and once more before a hand-off),
// deleted when the user quits, and read once at a start without a keeper to
// reopen each session as a fresh shell below its old screen; a file that
// does not read is kept aside as "<file>.corrupt-<ms>" with a log line.
#include "host/core/records/records.hpp"

#include <thread>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/session_records.hpp"
#include "host/core/spawn_request.hpp"
#include "host/core/viewers/viewers.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

// Where a record reopens: its working folder when it still is one, else its
// project's folder.
base::Result<std::string> reopen_folder(const SessionRecord& record) {
  for (const std::string* candidate : {&record.cwd, &record.project_path}) {
    std::error_code error;
    if (!candidate->empty() && std::filesystem::is_directory(*candidate, error)) return *candidate;
  }
  return base::fail("the folder is gone");
}

// A records file that does not read is kept aside before the next save
// replaces it, so the terminals it lists are not lost without a word.
void keep_unreadable_records(const fs::path& path, std::string_view bytes, const std::string& error,
                             std::int64_t now_ms) {
  auto kept = store::durable::keep_aside(path, bytes, now_ms);
  if (!kept) {
    debug::log("reopen", debug::format("{} does not read ({}); no terminal is reopened, and it "
                                       "could not be kept aside: {}",
                                       path.string(), error, kept.error()));
    return;
  }
  debug::log("reopen", debug::format("{} does not read ({}); no terminal is reopened, the file is "
                                     "kept as {}",
                                     path.string(), error, kept->string()));
}

}  // namespace

std::vector<SessionRecord> records::Records::session_records() {
  std::vector<std::string> ids;
  {
    auto inner = core_.state_->lock();
    for (const auto& id : inner->session_order) {
      auto it = inner->sessions->find(id);
      if (it != inner->sessions->end() && it->second.session.status == "running") {
        ids.push_back(id);
      }
    }
  }
  std::vector<SessionRecord> records;
  for (const auto& id : ids) {
    std::string replay;
    for (const auto& segment :
         core_.viewers().session_buffer(id, std::nullopt, false).replay.segments) {
      replay += segment.data;
    }
    SessionRecord record;
    {
      auto inner = core_.state_->lock();
      auto it = inner->sessions->find(id);
      if (it == inner->sessions->end()) continue;
      const models::TerminalSession& session = it->second.session;
      auto project = inner_state::project_by_id(*inner, session.project_id);
      if (!project) continue;
      record.project_id = project->id;
      record.project_path = project->path;
      record.cwd = session.cwd;
      record.shell_id = session.shell_id;
      record.title = session.title;
      record.title_renamed = session.title_renamed;
    }
    record.screen = session_records::screen_of(replay);
    records.push_back(std::move(record));
  }
  return records;
}

std::string records::Records::sessions_fingerprint() {
  std::string print;
  auto inner = core_.state_->lock();
  for (const auto& id : inner->session_order) {
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end() || it->second.session.status != "running") continue;
    const ManagedSession& managed = it->second;
    const models::TerminalSession& session = managed.session;
    auto project = inner_state::project_by_id(*inner, session.project_id);
    for (const std::string* part :
         {&id, &managed.stream_id, &session.cwd, &session.title, &session.shell_id,
          &session.project_id, project ? &project->path : &session.project_id}) {
      print += *part;
      print += '\0';
    }
    print += std::to_string(managed.output_offset);
    print += session.title_renamed ? 'r' : '-';
    print += '\n';
  }
  return print;
}

void records::Records::save_session_records() {
  // One save at a time, and none after the user quit: a save that passed
  // the test before the quit finishes before the file is deleted.
  auto saving = records_save_.lock();
  // Nor once the host stops: its sessions leave the map then, and the
  // emptied list would be written over the last one, so the next start
  // would reopen nothing. A save that read the map as they left is dropped
  // too.
  if (core_.user_exit_.load() || core_.stopping_.load()) return;
  auto path = session_records::records_path();
  if (!path) return;
  std::error_code missing;
  const bool on_disk = fs::exists(*path, missing);
  std::string sessions = sessions_fingerprint();
  if (on_disk && sessions == saving->sessions) return;
  std::string text = session_records::encode(session_records());
  if (core_.stopping_.load()) return;
  if (on_disk && text == saving->bytes) {
    saving->sessions = std::move(sessions);
    return;
  }
  fs::path partial = *path;
  partial += ".partial";
  auto saved = store::durable::write_private(partial, text);
  if (saved) saved = store::durable::rename_flushed(partial, *path);
  if (!saved) {
    debug::log("reopen", "could not save the session records: " + saved.error());
    std::error_code ignored;
    fs::remove(partial, ignored);
    // Written again at the next save, whatever it finds.
    *saving = LastSave{};
    return;
  }
  *saving = LastSave{std::move(sessions), std::move(text)};
}

void records::Records::spawn_session_record_saver() {
  std::thread(debug::with_thread_tag("session-records", [core = core_.shared_from_this()] {
    for (;;) {
      core->clock().sleep_for(session_records::save_period);
      if (core->exiting()) return;
      core->records().save_session_records();
    }
  })).detach();
}

void Core::mark_user_exit() {
  auto saving = records().records_save_.lock();
  user_exit_.store(true);
  if (auto path = session_records::records_path()) {
    std::error_code error;
    fs::remove(*path, error);
  }
}

std::vector<std::string> records::Records::reopen_recorded_sessions() {
  std::vector<std::string> projects;
  auto path = session_records::records_path();
  if (!path) return projects;
  auto text = store::durable::read(*path);
  if (!text) {
    debug::log("reopen", debug::format("{}; no terminal is reopened", text.error()));
    return projects;
  }
  if (!*text) return projects;
  auto records = session_records::decode(**text);
  if (!records) {
    keep_unreadable_records(*path, **text, records.error(), core_.clock_->unix_ms());
    return projects;
  }
  for (const auto& record : *records) {
    auto reopened = reopen_record(record);
    if (!reopened) {
      debug::log("reopen", debug::format("could not reopen a terminal in {}: {}", record.cwd,
                                         reopened.error()));
      continue;
    }
    if (std::find(projects.begin(), projects.end(), *reopened) == projects.end()) {
      projects.push_back(*reopened);
    }
  }
  if (!projects.empty()) {
    debug::log("reopen", debug::format("reopened terminals in {} project(s)", projects.size()));
  }
  return projects;
}

base::Result<std::string> records::Records::reopen_record(const SessionRecord& record) {
  auto folder = reopen_folder(record);
  if (!folder) return std::move(folder).take_error();
  auto canonical = paths::canonical_directory(*folder);
  if (!canonical) return std::move(canonical).take_error();
  std::string folder_text;
  codec::utf8::append_lossy(folder_text, canonical->native());
  SpawnRequest request;
  {
    auto inner = core_.state_->lock();
    auto project = inner_state::project_by_id(*inner, record.project_id);
    if (!project) {
      auto covering = inner_state::ensure_covering_project(*inner, folder_text);
      if (!covering) return std::move(covering).take_error();
      project = std::move(*covering);
    }
    auto shell = inner_state::resolve_shell(*inner, record.shell_id);
    if (!shell) return std::move(shell).take_error();
    // A launcher reopens as its base shell: its command ran once already.
    if (shell->launcher) {
      auto base = inner_state::resolve_shell(*inner, shell->launcher->shell_id);
      if (!base) return std::move(base).take_error();
      shell = std::move(base);
    }
    request.project_id = project->id;
    request.profile = std::move(*shell);
  }
  request.folder = folder_text;
  // The old screen comes first in the new session's output, replayed, with
  // its note and the resets that leave the new shell's input plain.
  request.prelude = record.screen;
  request.prelude->append(session_records::reopened_note);
  request.prelude->append(session_records::input_mode_resets);
  auto session = core_.spawn_session(std::move(request));
  if (!session) return std::move(session).take_error();
  if (record.title_renamed) (void)core_.rename_session(session->id, record.title);
  return session->project_id;
}

}  // namespace core
