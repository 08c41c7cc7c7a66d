// The writers of the kinds that follow a session: its output, history,
// screen, state and end.
#include "host/messages/server_writers.hpp"

namespace messages {

extern const auto server_session_kind_writers =
    kind_writers<server::SessionOutput, server::SessionBuffer, server::SessionHistory,
                 server::SessionGrid, server::SessionMode, server::SessionActivity,
                 server::SessionTaskbar, server::SessionCompleted, server::TerminalClipboard,
                 server::SessionHanded, server::NoticeClear>();

}  // namespace messages
