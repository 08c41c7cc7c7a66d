// What can go wrong for a caller of the control socket, as the user is told:
// nobody serves it, the server is not this user's, no answer in time, the
// socket failed, an answer made no sense, or the operation itself failed.
#pragma once

#include <string>

#include "shared/control/op_error.hpp"

namespace control::client {

class ClientError {
 public:
  enum class Kind { no_host, untrusted, timeout, io, unexpected, op };

  static ClientError no_host() { return ClientError(Kind::no_host, {}); }
  static ClientError untrusted(std::string why) {
    return ClientError(Kind::untrusted, std::move(why));
  }
  static ClientError timeout() { return ClientError(Kind::timeout, {}); }
  // `error` is the operating system's error text.
  static ClientError io(std::string error) { return ClientError(Kind::io, std::move(error)); }
  static ClientError unexpected(std::string what) {
    return ClientError(Kind::unexpected, std::move(what));
  }
  static ClientError op(OpError error) {
    ClientError e(Kind::op, {});
    e.op_ = std::move(error);
    return e;
  }

  Kind kind() const { return kind_; }
  // The carried text of untrusted, io and unexpected.
  const std::string& detail() const { return detail_; }
  const OpError& op_error() const { return op_; }

  // How the error reads to the user ("the Quorvane host is not running").
  std::string text() const;

 private:
  ClientError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  OpError op_;
};

}  // namespace control::client
