/*
 * Builds replies by moving the one message a command answers with onto the heap and keeping only
 * the pointer to it. Each converting constructor hands its kind to the same helper, so they differ
 * only in the type they accept. A default-built Reply holds a null pointer and tests false.
 */
#include "host/client_commands/reply.hpp"

#include <utility>

namespace client_commands {

namespace server = messages::server;

namespace {

template <class Kind>
std::unique_ptr<messages::ServerMessage> held(Kind kind) {
  // The kind converts to the message union here, moved so that its strings and lists aren't
  // copied.
  return std::make_unique<messages::ServerMessage>(std::move(kind));
}

}  // namespace

Reply::Reply() noexcept = default;
Reply::Reply(server::Ok kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::Error kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::Snapshot kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::TerminalOpened kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::SessionBuffer kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::SessionHistory kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::SessionProcessList kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::DirectoryListing kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::FilesListing kind) : message_(held(std::move(kind))) {}
Reply::Reply(server::FilesExistence kind) : message_(held(std::move(kind))) {}
Reply::Reply(Reply&& other) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept = default;
Reply::~Reply() = default;

}  // namespace client_commands
