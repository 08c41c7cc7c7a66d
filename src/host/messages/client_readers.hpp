// The readers of the client message kinds, one table per group of kinds, for
// client_message.cpp to gather: each table is defined in its group's source.
#pragma once

#include <span>

#include "host/messages/client_message.hpp"

namespace messages {

using ClientReaders = std::span<const codec::IndexedReader<ClientMessage>>;

extern const ClientReaders client_connection_readers;
extern const ClientReaders client_project_readers;
extern const ClientReaders client_session_readers;
extern const ClientReaders client_settings_readers;

}  // namespace messages
