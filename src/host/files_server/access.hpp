// What the file server needs of the host's core: its notices and port
// bridges (NoticeAccess) and the clipboard for pasted images
// (PastedImages). The core implements both; the file server calls them from
// a blocking-pool thread, one request at a time per thread but from many
// threads at once, so implementations take the host's own locks.
#pragma once

#include <string>
#include <vector>

#include "shared/models/desktop_events.hpp"

namespace files_server {

// A device's completion notices and port bridges. None of the operations
// fails towards the file server: unknown devices or ids change nothing.
class NoticeAccess {
 public:
  virtual ~NoticeAccess() = default;
  // The device's queued completion notices, pruned and sorted.
  virtual std::vector<models::PendingNoticeSummary> pending(const std::string& device_id) = 0;
  // The device has seen these notices: they leave its outbox.
  virtual void ack(const std::string& device_id, const std::vector<std::string>& notice_ids) = 0;
  // Ids of the sessions whose notices were withdrawn for this device, oldest
  // first.
  virtual std::vector<std::string> cleared(const std::string& device_id) = 0;
  // Switches these port bridges of the device off.
  virtual void disable_ports(const std::string& device_id,
                             const std::vector<std::string>& bridge_ids) = 0;
};

// The outcome of putting a pasted image on the clipboard.
struct PasteOutcome {
  enum class Kind { done, not_an_image, failed };
  Kind kind = Kind::done;
  // For `failed`: why, as one sentence.
  std::string error;
};

// Puts the image a device pasted on the computer's clipboard.
class PastedImages {
 public:
  virtual ~PastedImages() = default;
  // `image` holds the request body, at most `paste_limit` bytes, in any
  // image format; the implementation recognises the format from the bytes,
  // decodes it and puts it on the clipboard as PNG.
  virtual PasteOutcome to_clipboard(std::string image) = 0;
};

}  // namespace files_server
