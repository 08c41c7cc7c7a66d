// A session's viewers: desktop windows and remote clients attach and detach,
// ask for sizes, type and paste, and fetch replays and older history. One per
// Core, reached through `Core::viewers()`. What a viewer holds (its viewport,
// a window's subscription) lives in `Inner` under "desktop state"; this
// object owns no lock of its own. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared/base/result.hpp"

namespace models {
struct SessionSnapshot;
}

namespace core {
class Core;
struct ResumePoint;
struct SessionBuffer;
struct SessionBufferReply;
struct TerminalController;
}  // namespace core

namespace core::viewers {

// A grid as (cols, rows).
using GridSize = std::pair<std::uint16_t, std::uint16_t>;

class Viewers {
 public:
  explicit Viewers(Core& core) : core_(core) {}
  Viewers(const Viewers&) = delete;
  Viewers& operator=(const Viewers&) = delete;

  std::string viewer_key(const std::string& client_id);
  // `scrollback`: the lines the pane keeps above its screen, when it says;
  // a whole replay then leaves out what would only scroll past them.
  base::Result<models::SessionSnapshot> attach_window_session(
      const std::string& label, const std::string& id, std::uint16_t cols, std::uint16_t rows,
      bool claim, const std::optional<ResumePoint>& resume,
      std::optional<std::uint32_t> scrollback = std::nullopt);
  void detach_window_session(const std::string& label, const std::string& id);
  // A hidden pane gives up its size; the window still follows the session.
  void release_window_viewport(const std::string& label, const std::string& id);
  void attach_remote_viewer(const std::string& client_id, const std::string& id, std::uint16_t cols,
                            std::uint16_t rows, bool claim);
  void detach_remote_viewer(const std::string& client_id, const std::string& id);
  void request_viewport(const std::string& id, std::uint16_t cols, std::uint16_t rows,
                        const TerminalController& controller, bool claim);
  void resize_desktop_session(const std::string& label, const std::string& id, std::uint16_t cols,
                              std::uint16_t rows, bool claim);
  void resize_remote_viewer(const std::string& client_id, const std::string& id, std::uint16_t cols,
                            std::uint16_t rows, bool claim);
  void write_desktop_session(const std::string& label, const std::string& id, std::string bytes,
                             std::optional<GridSize> size);
  void write_remote_input(const std::string& client_id, const std::string& id, std::string bytes,
                          std::optional<GridSize> size);
  // Input from a viewer: typing with a pane size claims the session's size.
  void write_session_input(const std::string& id, std::string bytes,
                           const TerminalController& controller, std::optional<GridSize> hint);
  // The bytes a paste of `text` writes: line ends as carriage returns, no
  // paste markers of its own, wrapped in them when the program asked.
  std::string paste_input(const std::string& id, std::string_view text);
  // The whole kept output, as a window replays it (session_buffer.hpp).
  std::optional<SessionBuffer> session_buffer(const std::string& id);
  // A replay from the resume point, or of what is kept.
  SessionBufferReply session_buffer(const std::string& id, const std::optional<ResumePoint>& resume,
                                    bool inline_view);
  // The viewer leaves the session: its viewport goes and the others'
  // sizes decide the session's.
  void depart(const std::string& id, const TerminalController& controller,
              std::string_view scope_name);

 private:
  Core& core_;
};

}  // namespace core::viewers
