// The readers of the requests about the connection itself: pairing, signing
// in, the devices and the account certificate, a binding, the snapshot, ping,
// diagnostics and the push token.
#include "host/messages/client_readers.hpp"

namespace messages {

namespace {
constexpr auto connection_kinds =
    codec::alternative_readers<ClientMessage, client::Pair, client::Auth, client::DeviceAccount,
                               client::DeviceUnpair, client::AccountCaSet, client::AccountCaClear,
                               client::HostBindRequest, client::SnapshotRequest, client::Ping,
                               client::DebugDiagnostics, client::PushToken>();
}  // namespace

extern const ClientReaders client_connection_readers{connection_kinds};

}  // namespace messages
