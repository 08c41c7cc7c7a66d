// What the application tells the host about itself and its windows, outside
// the operations: it came with its windows, it went, a window gained or lost
// focus, moved, or closed. The transport decides the thread; these only
// call Core.
#pragma once

#include <string>
#include <vector>

#include "host/desktop_ops/services.hpp"
#include "shared/desktop_pipe/hello.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace desktop_ops::window_events {

void client_attached(Services& services, const desktop_pipe::Hello& hello);
void client_detached(Services& services, const std::vector<std::string>& labels);
void focused(Services& services, const std::string& label, bool focused);
void observed(Services& services, const desktop_pipe::ObservedWindow& observed);
void closed(Services& services, const std::string& label);

}  // namespace desktop_ops::window_events
