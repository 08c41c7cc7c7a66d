// The readers of the requests on projects, folders and files.
#include "host/messages/client_readers.hpp"

namespace messages {

namespace {
// The order here is free, since each entry carries its index in ClientMessage, but a new project
// or file kind must be added to this list or gather_readers() aborts.
constexpr auto project_kinds =
    codec::alternative_readers<ClientMessage, client::ProjectCreate, client::ProjectRename,
                               client::ProjectRemove, client::ProjectPersistence,
                               client::ProjectReorder, client::ProjectRestoreFolder,
                               client::DirectoryList, client::FilesList, client::FilesExists,
                               client::FilesCreateFolder, client::FilesRename, client::FilesDelete,
                               client::FilesCopy, client::FilesMove, client::TerminalOpenAtPath>();
}  // namespace

// Only a view: the entries stay in project_kinds, which lives as long as the program.
extern const ClientReaders client_project_readers{project_kinds};

}  // namespace messages
