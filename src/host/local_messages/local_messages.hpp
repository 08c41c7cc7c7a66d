// The requests of a command-line terminal client (`LocalMessage`): one JSON
// object per line on the terminal socket, tagged by "type", each carrying a
// `requestId` that its reply repeats. A text that does not read as one of
// these is a client message instead (the caller decides what to do with it).
//
// Sans-I/O and stateless: any thread may call anything here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/shell.hpp"

namespace local_messages {

// The client names the terminal program it runs in; none clears the name.
// `raw_output` asks for session output as binary frames, in that version of
// them (terminal_socket/output_frame.hpp); a host that does not know the
// key ignores it, like any unknown key.
struct Hello {
  std::string request_id;
  std::optional<std::string> terminal;
  std::optional<std::uint32_t> raw_output;
};

// Starts a session in `cwd`, bound to the client unless `detached`.
struct Enter {
  std::string request_id;
  std::string cwd;
  std::optional<std::string> shell;                 // a program name such as "-zsh"
  std::optional<std::vector<std::string>> command;  // run instead of the plain shell
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool detached = false;
};

struct List {
  std::string request_id;
};

// Lets go of a session: from every local client (`all`) or from this one.
struct Detach {
  std::string request_id;
  std::string session_id;
  bool all = true;
};

// The session ends when this client leaves without letting go of it.
struct Bind {
  std::string request_id;
  std::string session_id;
};

// Hands a session to the desktop application (`to` absent or "app") or to
// the terminal application `to` names.
struct Send {
  std::string request_id;
  std::string session_id;
  std::optional<std::string> to;
  bool all = false;
};

using LocalMessage = std::variant<Hello, Enter, List, Detach, Bind, Send>;

// Reads one whole text: an object tagged by "type", or the array form (the
// type, then the values in member order). A repeated key, a missing required
// one or a value of the wrong type make it no LocalMessage; unknown keys are
// ignored. The error text is for diagnostics only.
base::Result<LocalMessage> read_local_message(std::string_view text);

const std::string& request_id(const LocalMessage& message);

// The words quoted for a POSIX shell and joined by one space: a word of
// letters, digits and "-_./=:@%+," stays as it is; any other (the empty
// word included) goes between single quotes, a quote inside as '\''.
std::string shell_words(std::span<const std::string> words);

// The shell profile a command line's shell program is: leading hyphens
// dropped (a login shell's name), then the first plain profile (not a
// launcher) whose executable is the program or whose id is its base name,
// else the first whose executable has the same base name.
std::optional<std::string> shell_id_for_program(std::span<const models::ShellProfile> profiles,
                                                std::string_view program);

}  // namespace local_messages

template <>
struct codec::Describe<local_messages::Hello> {
  using R = local_messages::Hello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("terminal", &R::terminal),
      codec::field("rawOutput", &R::raw_output),
  };
};

template <>
struct codec::Describe<local_messages::Enter> {
  using R = local_messages::Enter;
  static constexpr std::string_view name = "Enter";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("cwd", &R::cwd),
      codec::field("shell", &R::shell),
      codec::field("command", &R::command),
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("detached", &R::detached).or_default(),
  };
};

template <>
struct codec::Describe<local_messages::List> {
  using R = local_messages::List;
  static constexpr std::string_view name = "List";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<local_messages::Detach> {
  using R = local_messages::Detach;
  static constexpr std::string_view name = "Detach";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
      codec::field("all", &R::all).or_default(+[] { return true; }),
  };
};

template <>
struct codec::Describe<local_messages::Bind> {
  using R = local_messages::Bind;
  static constexpr std::string_view name = "Bind";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};

template <>
struct codec::Describe<local_messages::Send> {
  using R = local_messages::Send;
  static constexpr std::string_view name = "Send";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
      codec::field("to", &R::to),
      codec::field("all", &R::all).or_default(),
  };
};

template <>
struct codec::UnionDescribe<local_messages::LocalMessage> {
  static constexpr std::string_view name = "LocalMessage";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<codec::Alternative, 6> alternatives{{
      {"local.hello", "Hello"},
      {"local.enter", "Enter"},
      {"local.list", "List"},
      {"local.detach", "Detach"},
      {"local.bind", "Bind"},
      {"local.send", "Send"},
  }};
};
