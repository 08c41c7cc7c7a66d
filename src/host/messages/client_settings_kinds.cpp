// The readers of the requests on settings: the default shell, launchers, the
// theme, notices, power, links and port bridges.
#include "host/messages/client_readers.hpp"

namespace messages {

namespace {
constexpr auto settings_kinds = codec::alternative_readers<
    ClientMessage, client::ShellDefault, client::LauncherSave, client::LauncherDelete,
    client::TerminalTheme, client::NoticeThreshold, client::NoticeEnabled, client::NoticeTerminal,
    client::KeepDeviceAwake, client::KeepScreenOn, client::TerminalPathLinks, client::BridgeSet,
    client::BridgeReload, client::BridgeStatus, client::NoticeAck>();
}  // namespace

extern const ClientReaders client_settings_readers{settings_kinds};

}  // namespace messages
