#include "host/desktop_ops/read_args.hpp"

#include <nlohmann/json.hpp>

namespace desktop_ops {

codec::Value args_value(const nlohmann::json& args) {
  return codec::value_from_tree(args.is_null() ? nlohmann::json::object() : args);
}

}  // namespace desktop_ops
