// The account call's exchange: the request as the service expects it, and
// the answer sorted into a body or an error.
#include "host/provisioning/call.hpp"

#include <vector>

#include "host/network/account_url.hpp"
#include "host/network/http_post.hpp"
#include "host/provisioning/client_header.hpp"
#include "host/provisioning/error_body.hpp"

namespace provisioning::detail {

CallResult<std::string> exchange(std::string_view path, std::string json,
                                 std::optional<std::string_view> bearer,
                                 std::chrono::milliseconds timeout, std::string_view ca_file) {
  network::HttpPost post;
  post.url = network::account_url();
  post.url += path;
  post.headers = {
      "cache-control: no-store",
      std::string(kClientHeaderName) + ": " + client_header(),
      "content-type: application/json",
  };
  if (bearer) post.headers.push_back("Authorization: Bearer " + std::string(*bearer));
  post.body = std::move(json);
  post.timeout = timeout;
  post.ca_file = std::string(ca_file);

  auto reply = network::post(post);
  if (!reply) {
    ErrorChain chain =
        ErrorChain("the control plane could not be reached").caused_by(reply.error());
    return ControlPlaneError{ControlPlaneError::Other{std::move(chain)}};
  }
  if (reply->status >= 200 && reply->status <= 299) {
    if (!reply->body_complete) return invalid_response();
    return std::move(reply->body);
  }
  // A body that did not arrive whole is empty here, and reads as the empty
  // error body.
  return classify_error(reply->status, read_error_body(reply->body));
}

}  // namespace provisioning::detail
