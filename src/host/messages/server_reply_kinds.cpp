// The writers of the other replies: listings, a process list, the account
// certificate, a binding, a device's removal, success and failure.
#include "host/messages/server_writers.hpp"

namespace messages {

extern const auto server_reply_kind_writers =
    kind_writers<server::AccountCaSaved, server::HostBindAccepted, server::DirectoryListing,
                 server::FilesListing, server::FilesExistence, server::SessionProcessList,
                 server::DeviceRemoved, server::Ok, server::Error>();

}  // namespace messages
