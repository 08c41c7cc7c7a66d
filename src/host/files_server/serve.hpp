// The host's small HTTP file server for paired devices: one call handles
// one request on one connection and closes it. The remote listener hands
// over each plain HTTP request (not a WebSocket) that came through the
// gate, with the device the gate vouched for.
#pragma once

#include <optional>
#include <string>

#include "host/files_server/access.hpp"
#include "host/files_server/limits.hpp"
#include "platform/posix/fd.hpp"

namespace files_server {

// Reads the request on `socket` (a connected stream socket, blocking or
// not, holding the whole request still unread), answers it and closes the
// connection. Blocks for as long as the transfer takes, within `limits`:
// call it on a thread of the blocking pool. A request without a device
// (none or empty) is refused with 403. Failures are written to standard
// error as "Quorvane file server request failed: " and the reason; the
// client then gets no answer (a reset once an answer was begun).
void serve(platform::posix::UniqueFd socket, const std::optional<std::string>& device_id,
           NoticeAccess& notices, PastedImages& images, const Limits& limits = {});

}  // namespace files_server
