/*
 * Turns a client's JSON text into one ClientMessage through a table of readers indexed by the
 * kind's place in the variant. The table is merged from the four groups' tables at the first read,
 * and the process aborts if they do not cover the variant exactly. The helpers then pick an Auth
 * or a request id out of the typed message.
 */
#include "host/messages/client_message.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/messages/client_readers.hpp"
#include "host/messages/read_auth.hpp"
#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ClientMessage>());

namespace {

using Reader = decltype(codec::IndexedReader<ClientMessage>::read);

// The groups' readers by the kind's index. Every kind is in exactly one group:
// a kind left out or given twice is a bug, found by the first message read.
std::array<Reader, std::variant_size_v<ClientMessage>> gather_readers() {
  // Value-initialised, so nullptr marks a kind no group has filled yet; both checks below rest on
  // that.
  std::array<Reader, std::variant_size_v<ClientMessage>> all{};
  bool once = true;
  for (const ClientReaders& group : {client_connection_readers, client_project_readers,
                                     client_session_readers, client_settings_readers}) {
    for (const auto& [index, read] : group) {
      // Looked at before the store, since afterwards a kind listed by two groups could not be told
      // from one listed once.
      once = once && all[index] == nullptr;
      all[index] = read;
    }
  }
  for (Reader read : all) once = once && read != nullptr;
  if (!once) {
    std::fputs("client messages: the groups' readers do not cover every kind once\n", stderr);
    std::abort();
  }
  return all;
}

}  // namespace

base::Result<ClientMessage> read_client_message(std::string_view text) {
  return codec::from_text<ClientMessage>(text);
}

std::optional<client::Auth> read_auth(std::string_view text) {
  auto read = read_client_message(text);
  // A failed read and a message of another kind both end as nullopt; the caller cannot tell them
  // apart.
  if (auto* auth = read ? std::get_if<client::Auth>(&*read) : nullptr) return std::move(*auth);
  return std::nullopt;
}

std::optional<std::string_view> request_id(const ClientMessage& message) {
  return std::visit(
      [](const auto& kind) -> std::optional<std::string_view> {
        // Decided per kind at compile time by the member's name, so a new record with a
        // `request_id` is covered without a change here.
        if constexpr (requires { kind.request_id; }) {
          return kind.request_id;
        } else {
          return std::nullopt;
        }
      },
      message);
}

}  // namespace messages

bool codec::UnionReader<messages::ClientMessage>::read(std::size_t index, const codec::Value& whole,
                                                       messages::ClientMessage& out,
                                                       std::string& error, bool array_form) {
  // Built once, on the first call; the language makes this initialisation thread-safe.
  // "project.create", ninth in the variant, is read by readers[8].
  static const auto readers = messages::gather_readers();
  return readers[index](whole, out, error, array_form);
}
