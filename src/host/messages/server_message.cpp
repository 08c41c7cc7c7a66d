#include "host/messages/server_message.hpp"

#include <tuple>
#include <utility>

#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ServerMessage>());

template <ServerMessageOrKind M>
void append_server_message(std::string& out, const M& message) {
  if constexpr (std::same_as<M, ServerMessage>) {
    codec::append_text(out, message);
  } else {
    codec::TextSink sink(out, false);
    codec::write_alternative<ServerMessage>(sink, message);
  }
}

template <ServerMessageOrKind M>
std::string write_server_message(const M& message) {
  std::string out;
  append_server_message(out, message);
  return out;
}

namespace {

template <std::size_t... I>
constexpr auto kind_writers(std::index_sequence<I...>) {
  return std::tuple{
      std::pair{&write_server_message<std::variant_alternative_t<I, ServerMessage>>,
                &append_server_message<std::variant_alternative_t<I, ServerMessage>>}...};
}

}  // namespace

template std::string write_server_message(const ServerMessage&);
template void append_server_message(std::string&, const ServerMessage&);
// Every kind's writers, in a table of external linkage that the compiler must
// emit: each is compiled here, and the senders only call it.
extern const auto server_kind_writers =
    kind_writers(std::make_index_sequence<std::variant_size_v<ServerMessage>>{});

}  // namespace messages
