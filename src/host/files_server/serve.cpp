// The request's way through the server: read the head, refuse requests
// without a device, pick the route from the table, answer, close.
#include "host/files_server/serve.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "host/files_server/connection.hpp"
#include "host/files_server/request.hpp"
#include "host/files_server/response.hpp"
#include "host/files_server/routes.hpp"

namespace files_server {

namespace {

// Carries one request from socket to closed connection. `serve` reads and parses the head, bundles
// what a route may use into an `Exchange` and passes it to `route`, which picks a handler from a
// fixed table. Errors travel back up to `serve`, which logs them and decides how the connection
// ends.
struct Route {
  std::string_view method;
  std::string_view path;
  base::Result<void> (*handle)(Exchange&);
};

// Matched exactly, method and path in their letter case.
constexpr std::array routes{
    Route{"GET", "/file", &serve_inline_file},
    Route{"GET", "/download", &serve_download},
    Route{"GET", "/notices", &list_notices},
    Route{"POST", "/upload", &store_upload},
    Route{"POST", "/notices/ack", &ack_notices},
    Route{"POST", "/ports/disable", &disable_ports},
    Route{"POST", "/clipboard/image", &paste_image},
};

void report(const std::string& error) {
  std::fprintf(stderr, "Quorvane file server request failed: %s\n", error.c_str());
  std::fflush(stderr);
}

base::Result<void> route(Exchange& exchange) {
  const Request& request = exchange.request;
  // Comes before the table and the preflight, so without a device even OPTIONS gets 403.
  if (exchange.device_id.empty()) return answer(exchange.connection, 403, "Forbidden");
  for (const Route& entry : routes) {
    if (request.method == entry.method && request.path == entry.path) {
      return entry.handle(exchange);
    }
  }
  // The preflight: the shared headers carry the permissions.
  if (request.method == "OPTIONS") return answer(exchange.connection, 204, "No Content");
  // A known path with another method also ends here: POST "/file" is 404.
  return answer(exchange.connection, 404, "Not Found");
}

}  // namespace

base::Result<void> answer(Connection& connection, int status, std::string_view reason,
                          std::string_view body) {
  return connection.write_all(text_response(status, reason, body));
}

void serve(platform::posix::UniqueFd socket, const std::optional<std::string>& device_id,
           NoticeAccess& notices, PastedImages& images, const Limits& limits) {
  // Takes over the socket; the routes reach it only through this object, which outlives the
  // exchange.
  Connection connection(std::move(socket), limits);
  auto head = connection.read_head();
  if (!head) {
    report(head.error());
    connection.finish();
    return;
  }
  auto request = parse_request(*head);
  if (!request) {
    report(request.error());
    connection.finish();
    return;
  }
  // `Exchange` keeps a reference to the id. With a named string on both sides of the choice it
  // binds to a living object rather than a temporary; an empty id is what `route` refuses.
  static const std::string no_device;
  Exchange exchange{connection, *request, device_id ? *device_id : no_device,
                    notices,    images,   limits};
  auto done = route(exchange);
  if (!done) {
    report(done.error());
    // The route may have failed after its head was sent, so a reset, unlike an orderly close,
    // tells the client that the answer is cut short.
    connection.reset();
    return;
  }
  connection.finish();
}

}  // namespace files_server
