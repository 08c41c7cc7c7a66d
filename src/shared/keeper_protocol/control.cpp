// The member tables of the control messages: the one description from which
// their JSON is written and read.
#include "shared/keeper_protocol/control.hpp"

#include <tuple>

#include "shared/codec/codec.hpp"
#include "shared/grid_epochs/json.hpp"

namespace keeper_protocol {

namespace {

// `env`: an array of [name, value] pairs, in the sender's order.
struct EnvironmentCodec {
  // Pairs in an array, not an object, keep the order and allow a name to appear twice: A=1 then
  // A=2 is written as [["A","1"],["A","2"]] and read back as two entries.
  static void write(codec::Sink& sink, const Environment& env) {
    sink.begin_array();
    for (const auto& [name, value] : env) {
      sink.begin_array();
      sink.string(name);
      sink.string(value);
      sink.end_array();
    }
    sink.end_array();
  }
  // Stops at the first bad element and returns with `error` describing it. By then `out` may
  // already hold the pairs before that element, so a caller must not use it after a failure.
  static bool read(const codec::Value& v, Environment& out, std::string& error) {
    if (v.kind() != codec::Value::Kind::array) return codec::invalid_type(v, "a sequence", error);
    // Comes after the kind check, so a value that is not an array leaves `out` as it was.
    out.clear();
    for (const codec::Value& pair : v.items()) {
      if (pair.kind() != codec::Value::Kind::array) {
        return codec::invalid_type(pair, "a tuple of size 2", error);
      }
      // Must come before the indexing below, which needs both elements: ["PATH"] is refused here,
      // and so is an array of three.
      if (pair.items().size() != 2) {
        return codec::invalid_length(pair.items().size(), "a tuple of size 2", error);
      }
      std::pair<std::string, std::string> entry;
      if (!codec::Traits<std::string>::read(pair.items()[0], entry.first, error) ||
          !codec::Traits<std::string>::read(pair.items()[1], entry.second, error)) {
        return false;
      }
      out.push_back(std::move(entry));
    }
    return true;
  }
  // The same wording as the type error in `read`; change both together.
  static std::string expecting() { return "a sequence"; }
};

// The skip test for `relaunch` in Hello's table: true for the empty list, which a process that is
// not headless and was started with none of the carried options has.
bool no_relaunch(const std::vector<std::string>& relaunch) {
  return relaunch.empty();
}

}  // namespace
}  // namespace keeper_protocol

namespace tk = keeper_protocol;
namespace tc = keeper_protocol::control;

// The specializations stand at global scope because `codec` is not inside keeper_protocol, and a
// template can only be specialized from a namespace that encloses it; hence the closed namespace
// and the two aliases. They must also come before control_text and read_control, whose codec calls
// use them.
template <>
struct codec::EnumNames<tk::Role> {
  static constexpr std::string_view name = "Role";
  // The texts name no enumerators, so they can only be paired with Role by position: reordering
  // one list without the other would swap the roles on the wire.
  static constexpr std::array<std::string_view, 2> texts{"app", "replace"};
};

template <>
struct codec::Describe<tk::SessionInfo> {
  static constexpr std::string_view name = "SessionInfo";
  // The quoted text is the JSON key and the pointer is the C++ member it belongs to. A member can
  // be renamed freely, but a changed key no longer matches what the other side writes or expects.
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tk::SessionInfo::id),
      codec::field("pid", &tk::SessionInfo::pid).null_if_none(),
      codec::field("cols", &tk::SessionInfo::cols),
      codec::field("rows", &tk::SessionInfo::rows),
      codec::field("meta", &tk::SessionInfo::meta),
      codec::field("exited", &tk::SessionInfo::exited).null_if_none(),
  };
};

template <>
struct codec::Describe<tc::Hello> {
  static constexpr std::string_view name = "Hello";
  // `relaunch` is the only member in these tables with both a default and a skip test, so an empty
  // list and an absent key mean the same. The others have no such allowance.
  static constexpr auto fields = codec::Fields{
      codec::field("protocol", &tc::Hello::protocol),
      codec::field("role", &tc::Hello::role),
      codec::field("pid", &tc::Hello::pid),
      codec::field("exe", &tc::Hello::exe),
      codec::field("relaunch", &tc::Hello::relaunch).or_default().skip_if(tk::no_relaunch),
  };
};

// The keys are camel case where the members use underscores, as in hostPid for host_pid, so a key
// cannot be derived by copying the member's name.
template <>
struct codec::Describe<tc::Welcome> {
  static constexpr std::string_view name = "Welcome";
  static constexpr auto fields = codec::Fields{
      codec::field("protocol", &tc::Welcome::protocol),
      codec::field("hostPid", &tc::Welcome::host_pid),
      codec::field("hostExe", &tc::Welcome::host_exe),
      codec::field("appPid", &tc::Welcome::app_pid).null_if_none(),
      codec::field("sessions", &tc::Welcome::sessions),
  };
};

// An empty table: the message's tag is its whole content. HandoffReady, BeginHandoff and
// PrepareHandoff are the same.
template <>
struct codec::Describe<tc::Busy> {
  static constexpr std::string_view name = "Busy";
  static constexpr auto fields = codec::Fields{};
};

// `req` is also a member of Spawned, which carries no session id, so a reply is matched to its
// request by `req` alone. `env` names its own codec to get the array-of-pairs form.
template <>
struct codec::Describe<tc::Spawn> {
  static constexpr std::string_view name = "Spawn";
  static constexpr auto fields = codec::Fields{
      codec::field("req", &tc::Spawn::req),
      codec::field("id", &tc::Spawn::id),
      codec::field("argv", &tc::Spawn::argv),
      codec::field("cwd", &tc::Spawn::cwd).null_if_none(),
      codec::field("env", &tc::Spawn::env).with<tk::EnvironmentCodec>(),
      codec::field("cols", &tc::Spawn::cols),
      codec::field("rows", &tc::Spawn::rows),
      codec::field("meta", &tc::Spawn::meta),
  };
};

template <>
struct codec::Describe<tc::Attach> {
  static constexpr std::string_view name = "Attach";
  static constexpr auto fields = codec::Fields{codec::field("id", &tc::Attach::id)};
};

template <>
struct codec::Describe<tc::Resize> {
  static constexpr std::string_view name = "Resize";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::Resize::id),
      codec::field("cols", &tc::Resize::cols),
      codec::field("rows", &tc::Resize::rows),
  };
};

// Attach, Kill and Close have the same single member, so only the tag tells them apart; a wrong
// tag would still read without error.
template <>
struct codec::Describe<tc::Kill> {
  static constexpr std::string_view name = "Kill";
  static constexpr auto fields = codec::Fields{codec::field("id", &tc::Kill::id)};
};

template <>
struct codec::Describe<tc::Close> {
  static constexpr std::string_view name = "Close";
  static constexpr auto fields = codec::Fields{codec::field("id", &tc::Close::id)};
};

template <>
struct codec::Describe<tc::SetMeta> {
  static constexpr std::string_view name = "SetMeta";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::SetMeta::id),
      codec::field("meta", &tc::SetMeta::meta),
  };
};

template <>
struct codec::Describe<tc::Shutdown> {
  static constexpr std::string_view name = "Shutdown";
  static constexpr auto fields = codec::Fields{codec::field("killAll", &tc::Shutdown::kill_all)};
};

template <>
struct codec::Describe<tc::HandoffReady> {
  static constexpr std::string_view name = "HandoffReady";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<tc::BeginHandoff> {
  static constexpr std::string_view name = "BeginHandoff";
  static constexpr auto fields = codec::Fields{};
};

// Here app_pid is a plain member, while in Welcome, HandoffStarted and Refreshing it may be absent
// and is marked null_if_none.
template <>
struct codec::Describe<tc::Refresh> {
  static constexpr std::string_view name = "Refresh";
  static constexpr auto fields = codec::Fields{codec::field("appPid", &tc::Refresh::app_pid)};
};

// Shares req, id, cols, rows and meta with Spawn, but has the seven values from `reader` to
// `clientWait` in place of argv, cwd and env.
template <>
struct codec::Describe<tc::Adopt> {
  static constexpr std::string_view name = "Adopt";
  static constexpr auto fields = codec::Fields{
      codec::field("req", &tc::Adopt::req),
      codec::field("id", &tc::Adopt::id),
      codec::field("reader", &tc::Adopt::reader),
      codec::field("writer", &tc::Adopt::writer),
      codec::field("signal", &tc::Adopt::signal),
      codec::field("reference", &tc::Adopt::reference),
      codec::field("server", &tc::Adopt::server),
      codec::field("client", &tc::Adopt::client),
      codec::field("clientWait", &tc::Adopt::client_wait),
      codec::field("cols", &tc::Adopt::cols),
      codec::field("rows", &tc::Adopt::rows),
      codec::field("meta", &tc::Adopt::meta),
  };
};

// `pid` and `error` may each be absent, and the table sets no rule between them, so code that
// handles the message must check both.
template <>
struct codec::Describe<tc::Spawned> {
  static constexpr std::string_view name = "Spawned";
  static constexpr auto fields = codec::Fields{
      codec::field("req", &tc::Spawned::req),
      codec::field("pid", &tc::Spawned::pid).null_if_none(),
      codec::field("error", &tc::Spawned::error).null_if_none(),
  };
};

template <>
struct codec::Describe<tc::Exited> {
  static constexpr std::string_view name = "Exited";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::Exited::id),
      codec::field("code", &tc::Exited::code),
  };
};

template <>
struct codec::Describe<tc::PrepareHandoff> {
  static constexpr std::string_view name = "PrepareHandoff";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<tc::Grids> {
  static constexpr std::string_view name = "Grids";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::Grids::id),
      codec::field("grids", &tc::Grids::grids),
  };
};

// The same three members as Resize; the tag alone separates the two.
template <>
struct codec::Describe<tc::Resized> {
  static constexpr std::string_view name = "Resized";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::Resized::id),
      codec::field("cols", &tc::Resized::cols),
      codec::field("rows", &tc::Resized::rows),
  };
};

template <>
struct codec::Describe<tc::HandoffStarted> {
  static constexpr std::string_view name = "HandoffStarted";
  static constexpr auto fields =
      codec::Fields{codec::field("appPid", &tc::HandoffStarted::app_pid).null_if_none()};
};

template <>
struct codec::Describe<tc::Refreshing> {
  static constexpr std::string_view name = "Refreshing";
  static constexpr auto fields =
      codec::Fields{codec::field("appPid", &tc::Refreshing::app_pid).null_if_none()};
};

template <>
struct codec::Describe<tc::Consumed> {
  static constexpr std::string_view name = "Consumed";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &tc::Consumed::id),
      codec::field("bytes", &tc::Consumed::bytes),
  };
};

// Pairs each tag with the `name` of the table that describes the message, so the second text must
// match that name exactly. SessionInfo has a table but no row here, as it is not a message by
// itself.
template <>
struct codec::UnionDescribe<tk::Control> {
  static constexpr std::string_view name = "Control";
  // No message table above uses "t" as a key, which leaves it free for the tag; a new member must
  // not take it.
  static constexpr std::string_view tag = "t";
  // The size is written out, so a row added without raising 22 does not compile.
  static constexpr std::array<codec::Alternative, 22> alternatives{{
      {"hello", "Hello"},
      {"welcome", "Welcome"},
      {"busy", "Busy"},
      {"spawn", "Spawn"},
      {"attach", "Attach"},
      {"resize", "Resize"},
      {"kill", "Kill"},
      {"close", "Close"},
      {"setMeta", "SetMeta"},
      {"shutdown", "Shutdown"},
      {"handoffReady", "HandoffReady"},
      {"beginHandoff", "BeginHandoff"},
      {"refresh", "Refresh"},
      {"adopt", "Adopt"},
      {"spawned", "Spawned"},
      {"exited", "Exited"},
      {"prepareHandoff", "PrepareHandoff"},
      {"grids", "Grids"},
      {"resized", "Resized"},
      {"handoffStarted", "HandoffStarted"},
      {"refreshing", "Refreshing"},
      {"consumed", "Consumed"},
  }};
};

namespace keeper_protocol {

std::string control_text(const Control& message) {
  return codec::to_text(message);
}

// Works in three stages: parse the text, check that it is an object, then build the message from
// the tables. A failure in one ends the call with nullopt. `error` may be null, and is left
// untouched on success.
std::optional<Control> read_control(std::string_view text, std::string* error) {
  auto parsed = codec::parse(text);
  // Only the object form is a control message.
  if (parsed && parsed->kind() != codec::Value::Kind::object) {
    if (error != nullptr) *error = "a control message must be a JSON object";
    return std::nullopt;
  }
  // A parse error is moved into a Result of the message type, so it leaves through the same exit
  // below as a table mismatch. For example, "{" gets the parser's text here, while "[]" parses and
  // was already turned away above.
  auto message = parsed ? codec::from_value<Control>(*parsed)
                        : base::Result<Control>(std::move(parsed).take_error());
  if (!message) {
    if (error != nullptr) *error = message.error();
    return std::nullopt;
  }
  return std::move(message).value();
}

}  // namespace keeper_protocol
