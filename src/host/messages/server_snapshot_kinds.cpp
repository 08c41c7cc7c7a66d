// The writers of the kinds that carry the host's snapshot.
#include "host/messages/server_writers.hpp"

namespace messages {

extern const auto server_snapshot_kind_writers =
    kind_writers<server::PairAccepted, server::AuthAccepted, server::Snapshot,
                 server::TerminalOpened>();

}  // namespace messages
