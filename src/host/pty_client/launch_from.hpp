// What a caller that only passes the keeper client around needs of it: its
// name, where a keeper is launched from, and its outdated check as a plain
// function. pty_client.hpp (the client itself) is heavy; options and
// wiring that merely name it include this instead.
#pragma once

#include <filesystem>

namespace pty_client {

class PtyClient;

// The executable a keeper is copied from and where its copies are kept:
// the running executable and the support folder's "host" folder.
struct LaunchFrom {
  std::filesystem::path exe;
  std::filesystem::path copies_dir;
};

// client.idle_and_outdated(), for a default that cannot see the class.
bool idle_and_outdated(PtyClient& client);

}  // namespace pty_client
