// The notice and port routes: a device polls its completion notices, marks
// them seen and switches its port bridges off without a WebSocket.
#include <string>
#include <vector>

#include "host/files_server/response.hpp"
#include "host/files_server/routes.hpp"
#include "shared/codec/codec.hpp"

namespace files_server {

namespace {

// The answer of GET "/notices".
struct NoticesReply {
  std::vector<std::string> cleared;
  std::vector<models::PendingNoticeSummary> notices;
};

}  // namespace

}  // namespace files_server

template <>
struct codec::Describe<files_server::NoticesReply> {
  using R = files_server::NoticesReply;
  static constexpr std::string_view name = "NoticesReply";
  static constexpr auto fields = codec::Fields{
      codec::field("cleared", &R::cleared),
      codec::field("notices", &R::notices),
  };
};

namespace files_server {

base::Result<void> list_notices(Exchange& exchange) {
  NoticesReply reply;
  reply.cleared = exchange.notices.cleared(exchange.device_id);
  reply.notices = exchange.notices.pending(exchange.device_id);
  return exchange.connection.write_all(json_response(codec::to_text(reply)));
}

base::Result<void> ack_notices(Exchange& exchange) {
  const std::vector<std::string>& ids = exchange.request.values("n");
  if (ids.empty()) return answer(exchange.connection, 400, "Bad Request");
  exchange.notices.ack(exchange.device_id, ids);
  return answer(exchange.connection, 204, "No Content");
}

base::Result<void> disable_ports(Exchange& exchange) {
  const std::vector<std::string>& ids = exchange.request.values("b");
  if (ids.empty()) return answer(exchange.connection, 400, "Bad Request");
  exchange.notices.disable_ports(exchange.device_id, ids);
  return answer(exchange.connection, 204, "No Content");
}

}  // namespace files_server
