// Reading an operation's argument record from a call's JSON arguments:
// null reads as an empty object, an object by key (unknown keys ignored), an
// array by position in the record's field order. The error names the
// operation: "invalid arguments for {}: {}".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"

namespace desktop_ops {

template <class R>
base::Result<R> read_args(std::string_view op, const nlohmann::json& args) {
  auto read = codec::from_tree<R>(args.is_null() ? nlohmann::json::object() : args);
  if (!read) return base::fail("invalid arguments for " + std::string(op) + ": " + read.error());
  return std::move(*read);
}

}  // namespace desktop_ops
