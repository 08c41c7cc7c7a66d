// Reading an operation's argument record from a call's JSON arguments:
// null reads as an empty object, an object by key (unknown keys ignored), an
// array by position in the record's field order. The error names the
// operation: "invalid arguments for {}: {}".
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"

namespace desktop_ops {

// The arguments as the codec reads them, null as an empty object; apart
// from the template, so that its includers need only the tree's declaration.
codec::Value args_value(const nlohmann::json& args);

template <class R>
base::Result<R> read_args(std::string_view op, const nlohmann::json& args) {
  auto read = codec::from_value<R>(args_value(args));
  if (!read) return base::fail("invalid arguments for " + std::string(op) + ": " + read.error());
  return std::move(*read);
}

}  // namespace desktop_ops
