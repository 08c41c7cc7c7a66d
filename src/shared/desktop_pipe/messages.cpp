#include <atomic>
#include <cassert>

#include "shared/codec/codec.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"
#include "shared/desktop_pipe/open_union.hpp"

namespace desktop_pipe {
namespace {

template <class V>
base::Result<V> read_message(std::string_view text) {
  auto parsed = codec::parse(text);
  if (!parsed) return std::move(parsed).take_error();
  V message;
  std::string error;
  if (!read_open_union(*parsed, message, error)) return base::fail(std::move(error));
  return message;
}

// A JSON frame written in place: the header's length is filled in once the
// text is known, so the message is written once and never copied.
template <class M>
std::string encode_message(const M& message) {
  std::string out;
  out.reserve(128);
  out.append(5, '\0');
  codec::append_text(out, message);
  assert(out.size() - 4 <= frame::max_length);  // see frame::framed
  auto length = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  out[4] = static_cast<char>(frame::kind_json);
  return out;
}

// OpenOutcome is read as a plain record; its failed kind needs its reason,
// and the other kinds carry none.
bool check_outcome(ClientMsg& message, std::string& error) {
  auto* opened = std::get_if<client_msg::Opened>(&message);
  if (opened == nullptr) return true;
  if (opened->outcome.outcome != OpenOutcome::Kind::failed) {
    opened->outcome.error.reset();
    return true;
  }
  if (opened->outcome.error) return true;
  error = "missing field `error`";
  return false;
}

std::atomic<std::uint64_t> open_requests{0};

}  // namespace

base::Result<ClientMsg> read_client_msg(std::string_view text) {
  auto message = read_message<ClientMsg>(text);
  if (!message) return message;
  std::string error;
  if (!check_outcome(*message, error)) return base::fail(std::move(error));
  return message;
}

base::Result<HostMsg> read_host_msg(std::string_view text) {
  return read_message<HostMsg>(text);
}

std::uint64_t next_open_request() {
  return open_requests.fetch_add(1) + 1;
}

namespace frame {
std::string encode_json(const ClientMsg& message) {
  return encode_message(message);
}
std::string encode_json(const HostMsg& message) {
  return encode_message(message);
}
}  // namespace frame

}  // namespace desktop_pipe
