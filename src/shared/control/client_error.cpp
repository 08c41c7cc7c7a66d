/*
 * Words each kind of ClientError for the user; an operation's own error is passed on as its
 * message alone, without the code.
 */
#include "shared/control/client_error.hpp"

namespace control::client {

std::string ClientError::text() const {
  switch (kind_) {
    case Kind::no_host:
      return "the Quorvane host is not running";
    case Kind::untrusted:
      return "the control pipe is not trusted: " + detail_;
    case Kind::timeout:
      return "the Quorvane host did not answer in time";
    case Kind::io:
      return "the control pipe failed: " + detail_;
    case Kind::unexpected:
      return "unexpected answer: " + detail_;
    case Kind::op:
      return op_.message;
  }
  // Reached only if kind_ holds none of the named values.
  return detail_;
}

}  // namespace control::client
