/*
 * Words the notice for a stop answer, naming the process id it carries.
 */
#include "cli/stop.hpp"

#include "cli/layout.hpp"

namespace cli::stop {

std::string text(const control_ops::StopAnswer& answer) {
  return "The host (pid " + value_text(answer.pid) +
         ") is stopping, and with it the terminal keeper and every terminal.\n";
}

}  // namespace cli::stop
