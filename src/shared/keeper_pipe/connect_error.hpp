// Why a process could not link to a terminal keeper.
#pragma once

#include <string>
#include <utility>

namespace keeper_pipe {

class ConnectError {
 public:
  enum class Kind { not_running, busy, other };

  static ConnectError not_running() { return ConnectError(Kind::not_running, {}); }
  static ConnectError busy() { return ConnectError(Kind::busy, {}); }
  static ConnectError other(std::string text) { return ConnectError(Kind::other, std::move(text)); }

  Kind kind() const { return kind_; }

  // "no terminal keeper is running", "the terminal keeper already has an
  // app", or the carried error's own text.
  std::string text() const {
    switch (kind_) {
      case Kind::not_running:
        return "no terminal keeper is running";
      case Kind::busy:
        return "the terminal keeper already has an app";
      case Kind::other:
        break;
    }
    return text_;
  }

 private:
  ConnectError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace keeper_pipe
