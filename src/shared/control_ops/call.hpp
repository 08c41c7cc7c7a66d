// Calling a control operation from a client (the command line, a starting
// host): the arguments record written by the codec, the answer read back
// through the operation's answer record. The answer as the host sent it is
// kept too, for callers that print it as it is (--json).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/codec/codec.hpp"
#include "shared/control/client.hpp"
#include "shared/control_ops/table.hpp"

namespace control_ops {

template <class T>
struct Answered {
  T answer;
  nlohmann::json raw;  // the host's answer, unchanged
};

// Reads a received value as the record; the error is the reader's text.
template <class T>
base::Result<T> read_as(const nlohmann::json& value) {
  return codec::from_tree<T>(value);
}

// Calls Op with its arguments within the answer limit. An answer that does
// not read as Op's answer record is the client error "unexpected answer:
// unreadable answer: {}"; events go to `on_event` as they come.
template <class Op>
base::Result<Answered<typename Op::Answer>, control::client::ClientError> call(
    control::client::Client& client, const typename Op::Args& args, std::chrono::milliseconds limit,
    const control::client::Client::EventCallback& on_event = nullptr) {
  auto result = client.call_streaming(Op::name, codec::to_tree(args), limit, on_event);
  if (!result) return std::move(result).take_error();
  auto answer = read_as<typename Op::Answer>(*result);
  if (!answer) {
    return control::client::ClientError::unexpected("unreadable answer: " + answer.error());
  }
  return Answered<typename Op::Answer>{std::move(*answer), std::move(*result)};
}

}  // namespace control_ops
