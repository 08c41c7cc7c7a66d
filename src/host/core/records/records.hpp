// The session records: built from the running sessions and written every
// 10 s by the "session-records" thread (and once more before a hand-off),
// deleted when the user quits, and read once at a start without a keeper to
// reopen each session as a fresh shell below its old screen. One per Core,
// reached through `Core::records()`. "session records" is held across one
// save, so that saves do not interleave; it is a leaf.
#pragma once

#include <string>
#include <variant>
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
  // Writes the records file; never fails aloud. Nothing after the user quit.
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

  Core& core_;
  locks::Mutex<std::monostate> records_save_{"session records"};
};

}  // namespace core::records
