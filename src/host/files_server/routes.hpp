// The routes of the file server, each answering one request on its
// connection. A route writes its whole answer and gives nothing back, or
// gives the error that ends the request without an answer (the caller logs
// it and resets the connection). The caller has already checked that the
// request comes from a paired device.
#pragma once

#include <string>

#include "host/files_server/access.hpp"
#include "host/files_server/connection.hpp"
#include "host/files_server/limits.hpp"
#include "host/files_server/request.hpp"
#include "shared/base/result.hpp"

namespace files_server {

// Everything a route may use for its request.
struct Exchange {
  Connection& connection;
  const Request& request;
  const std::string& device_id;
  NoticeAccess& notices;
  PastedImages& images;
  const Limits& limits;
};

// Writes a plain-text answer.
base::Result<void> answer(Connection& connection, int status, std::string_view reason,
                          std::string_view body = {});

// GET "/file" and GET "/download" (downloads.cpp).
base::Result<void> serve_inline_file(Exchange& exchange);
base::Result<void> serve_download(Exchange& exchange);
// POST "/upload" (upload.cpp).
base::Result<void> store_upload(Exchange& exchange);
// POST "/clipboard/image" (pasted_image.cpp).
base::Result<void> paste_image(Exchange& exchange);
// GET "/notices", POST "/notices/ack" and POST "/ports/disable" (notices.cpp).
base::Result<void> list_notices(Exchange& exchange);
base::Result<void> ack_notices(Exchange& exchange);
base::Result<void> disable_ports(Exchange& exchange);

}  // namespace files_server
