// How this process was started as a host, read from its arguments: the kind
// of start decides how the ownership claim treats a host that already runs,
// and the host flags decide the process's log role.
#pragma once

#include <span>
#include <string_view>

#include "shared/debug/log.hpp"

namespace host {

using Args = std::span<char* const>;

enum class StartKind {
  interactive,    // an ordinary start
  com_embedding,  // an argument "-Embedding", in any letter case
  service,        // "--service": the user's service manager started it
  replace,        // "--replace": this copy was started to take the running host's place
};

// "Interactive", "ComEmbedding", "Service", "Replace": the form the claim's
// log shows.
std::string_view debug_text(StartKind kind);

// Service when an argument is exactly "--service"; else ComEmbedding when
// one equals "-Embedding" ignoring ASCII letter case; else Replace when one
// is exactly "--replace"; else Interactive.
StartKind start_kind(Args args);

// Whether the argument is "-Embedding" in any ASCII letter case.
bool is_embedding_flag(std::string_view arg);

// Whether an argument makes this process a host: exactly "--host" or
// "--headless", or "-Embedding" in any letter case.
bool has_host_flag(Args args);

// Sets the log role once from the arguments (headless with a host flag,
// desktop otherwise) and gives the role in force: an earlier setting wins.
debug::RunMode init_run_mode(Args args);

}  // namespace host
