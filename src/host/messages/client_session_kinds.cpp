// The readers of the requests on one session: its life, its input and
// output, its view and its processes.
#include "host/messages/client_readers.hpp"

namespace messages {

namespace {
constexpr auto session_kinds = codec::alternative_readers<
    ClientMessage, client::SessionCreate, client::SessionClose, client::SessionRename,
    client::SessionReorder, client::SessionAttach, client::SessionHistory, client::SessionDetach,
    client::SessionInput, client::SessionResize, client::SessionViewed,
    client::SessionViewportRelease, client::SessionConfirmClose, client::SessionProcesses>();
}  // namespace

extern const ClientReaders client_session_readers{session_kinds};

}  // namespace messages
