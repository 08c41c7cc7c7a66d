// Output a window's page will pass over: while the page's call to attach a
// session is out, every byte the host sends that window for the session was
// sent before the host answered, so it ends at or before the answer's end,
// where the page takes the session's output up again. Behind a flood the page
// attaches again to catch up, and the megabytes of such output already on
// their way would each be handed to the page, read and thrown away before the
// answer (which follows them on the pipe) could arrive.
//
// Any thread: `asked` where the call is sent, `answered` where its reply is
// taken (the thread that reads the pipe, in order with the output), `covers`
// there too.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace client {

class CoveredOutput {
 public:
  // A call to attach `session` in window `label` goes out.
  void asked(const std::string& label, const std::string& session);
  // Its reply (or failure) came.
  void answered(const std::string& label, const std::string& session);
  // Whether output for `session` in `label` would be passed over now.
  bool covers(const std::string& label, const std::string& session) const;

 private:
  mutable std::mutex mutex_;
  // Calls out per window and session.
  std::map<std::pair<std::string, std::string>, int> open_;
};

}  // namespace client
