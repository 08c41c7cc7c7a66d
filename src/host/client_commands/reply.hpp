// What a command answers its client with: nothing, or one server message for
// that client alone. The message is held behind a pointer and every
// constructor, move and destructor is compiled once, in reply.cpp: building,
// moving or dropping the message union weighs each of its kinds, and a
// handler's source would otherwise pay for all of them to answer with one.
#pragma once

#include <memory>

#include "host/messages/server_message.hpp"

namespace client_commands {

class Reply {
 public:
  // Nothing to answer.
  Reply() noexcept;
  // The kinds a command answers with; another needs its constructor here and
  // in reply.cpp.
  Reply(messages::server::Ok kind);
  Reply(messages::server::Error kind);
  Reply(messages::server::Snapshot kind);
  Reply(messages::server::TerminalOpened kind);
  Reply(messages::server::SessionBuffer kind);
  Reply(messages::server::SessionHistory kind);
  Reply(messages::server::SessionProcessList kind);
  Reply(messages::server::DirectoryListing kind);
  Reply(messages::server::FilesListing kind);
  Reply(messages::server::FilesExistence kind);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  // Whether there is a message to send.
  explicit operator bool() const { return message_ != nullptr; }
  // The message; only when there is one.
  const messages::ServerMessage& operator*() const { return *message_; }
  const messages::ServerMessage* operator->() const { return message_.get(); }

 private:
  std::unique_ptr<messages::ServerMessage> message_;
};

}  // namespace client_commands
