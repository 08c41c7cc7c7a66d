#include "cli/stop.hpp"

#include "cli/layout.hpp"

namespace cli::stop {

std::string text(const nlohmann::json& answer) {
  return "The host (pid " + member_text(answer, "pid") +
         ") is stopping, and with it the terminal keeper and every terminal.\n";
}

}  // namespace cli::stop
