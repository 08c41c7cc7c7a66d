// The names of the desktop pipe's two message unions, for headers that only
// pass a message on: their full headers bring every record of the pipe and
// the codec's descriptions of them.
#pragma once

#include <variant>

namespace desktop_pipe {

struct Hello;
struct Welcome;

namespace client_msg {
struct Call;
struct Opened;
struct Focused;
struct Geometry;
struct Closed;
struct Goodbye;
struct Unknown;
}  // namespace client_msg

namespace host_msg {
struct Reply;
struct Event;
struct Open;
struct Window;
struct Taskbar;
struct ClearTaskbar;
struct Leaving;
struct Unknown;
}  // namespace host_msg

using ClientMsg = std::variant<Hello, client_msg::Call, client_msg::Opened, client_msg::Focused,
                               client_msg::Geometry, client_msg::Closed, client_msg::Goodbye,
                               client_msg::Unknown>;

using HostMsg =
    std::variant<Welcome, host_msg::Reply, host_msg::Event, host_msg::Open, host_msg::Window,
                 host_msg::Taskbar, host_msg::ClearTaskbar, host_msg::Leaving, host_msg::Unknown>;

}  // namespace desktop_pipe
