// The line a terminal client past every seat reads before it is closed: the
// only JSON the accept loop writes, kept apart so that the loop's coroutine
// source does not compile the JSON library.
#include <nlohmann/json.hpp>

#include "host/local_clients/local_clients.hpp"
#include "shared/debug/format.hpp"

namespace local_clients {

std::string refusal(std::size_t limit) {
  const nlohmann::json line{
      {"type", "error"},
      {"code", refusal_code},
      {"message", debug::format("The host already serves {} terminal connections; close some "
                                "and try again.",
                                limit)}};
  return line.dump();
}

}  // namespace local_clients
