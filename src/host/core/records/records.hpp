// The session records: built from the running sessions and written every
// 10 s by the "session-records" thread (and once more before a hand-off),
// deleted when the user quits, and read once at a start without a keeper to
// reopen each session as a fresh shell below its old screen. One per Core,
// reached through `Core::records()`. "session records" is held across one
// save, so that saves do not interleave; it is a leaf.
#pragma once

#include <string>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace core {
class Core;
struct SessionRecord;
}  // namespace core

namespace core::records {

class Records {
 public:
  explicit Records(Core& core) : core_(core) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  std::vector<SessionRecord> session_records();
  // Writes the records file when what it would hold changed (or the file is
  // gone): through a flushed partial file, a checked rename and a flushed
  // folder; a failure is logged ("reopen"). Nothing after the user quit.
  void save_session_records();
  // The "session-records" thread: a save every 10 s until Core is exiting.
  void spawn_session_record_saver();
  // Opens a session for every record; the projects of those reopened, each
  // once, in order of first use.
  std::vector<std::string> reopen_recorded_sessions();

 private:
  // `Core::mark_user_exit` holds "session records" while it deletes the file.
  friend class core::Core;

  // One record's new session; its project's id.
  base::Result<std::string> reopen_record(const SessionRecord& record);

  // What the last save wrote, and what the sessions looked like then: a
  // save that finds the same sessions at the same output offsets builds no
  // replay, and one whose bytes did not change writes nothing.
  struct LastSave {
    std::string sessions;
    std::string bytes;
  };
  // The running sessions as the records would show them: ids, output
  // offsets, folders, titles, shells and projects.
  std::string sessions_fingerprint();

  Core& core_;
  locks::Mutex<LastSave> records_save_{"session records"};
};

}  // namespace core::records
