// Pasted images as the file server hands them over: decoded, written as
// PNG (8-bit RGBA, so a JPEG arrives with opaque alpha) and put on the
// desktop session's clipboard. Nothing is written to disk. Called from the
// file server's blocking-pool threads, any number at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/files_server/access.hpp"
#include "host/pasted_images/picture.hpp"
#include "shared/base/result.hpp"

namespace pasted_images {

// Puts a decoded picture on the clipboard as PNG.
base::Result<void> to_clipboard(const Picture& picture);

class SessionClipboard final : public files_server::PastedImages {
 public:
  files_server::PasteOutcome to_clipboard(std::string image) override;
};

}  // namespace pasted_images
