/*
 * Translates between the control socket's text lines and its records, in both directions. Incoming
 * lines are trimmed, parsed into a codec Value and then read as a record, so text that is not JSON
 * and JSON of the wrong shape give different errors. Outgoing records pass through line_of, which
 * adds the line feed that LineReader looks for. A failed request keeps its id where one could be
 * read, so that the answer can name it.
 */
#include "shared/control/protocol.hpp"

#include "shared/codec/codec.hpp"
#include "shared/control/line_reader.hpp"

namespace control {

// The line reader holds its own copy of the limit, so that its source does not
// compile the protocol's records.
static_assert(LineReader::control_line_limit == max_line);
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  // For a space, "{}" and a line feed, first is 1 and last is 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, last - first + 1);
}

template <class R>
std::string line_of(const R& record) {
  std::string out;
  codec::append_text(out, record);
  out.push_back('\n');
  return out;
}

}  // namespace

Response Response::success(std::uint64_t id, nlohmann::json result) {
  return Response{id, true, std::move(result), std::nullopt};
}

Response Response::failure(std::optional<std::uint64_t> id, OpError error) {
  return Response{id, false, std::nullopt, std::move(error)};
}

base::Result<nlohmann::json, OpError> Response::into_result() && {
  // ok alone decides: a success without a result gives JSON null, and an error beside it is
  // ignored.
  if (ok) return result ? std::move(*result) : nlohmann::json();
  if (error) return std::move(*error);
  return OpError::make(codes::failed, "the host gave no reason");
}

base::Result<Request, RequestFailure> parse_request(std::string_view line) {
  auto parsed = codec::parse(trim(line));
  if (!parsed) {
    return RequestFailure{std::nullopt,
                          OpError::make(codes::malformed_request, "not JSON: " + parsed.error())};
  }
  // The id is picked out before the whole request is read, so that the failures below can still
  // carry it: 7 is kept, while "7", -7 or 7.5 leave it empty.
  std::optional<std::uint64_t> id;
  if (parsed->kind() == codec::Value::Kind::object) {
    const auto* found = parsed->find("id");
    if (found != nullptr && found->kind() == codec::Value::Kind::unsigned_integer) {
      id = found->as_unsigned();
    }
  }
  auto request = codec::from_value<Request>(*parsed);
  if (!request) {
    return RequestFailure{
        id, OpError::make(codes::malformed_request, "not a request: " + request.error())};
  }
  // Checked only after the record has been read, so a request of another version that also has an
  // unreadable shape is answered malformed_request.
  if (request->v != protocol_version) {
    return RequestFailure{
        id, OpError::make(codes::unsupported_version, "this host speaks version " +
                                                          std::to_string(protocol_version) +
                                                          ", not " + std::to_string(request->v))};
  }
  return std::move(*request);
}

std::string encode_request(std::uint64_t id, std::string_view op, const nlohmann::json& args) {
  return line_of(Request{protocol_version, id, std::string(op), args});
}

std::string encode_response(const Response& response) {
  return line_of(response);
}

std::string encode_event(std::uint64_t id, std::string_view event, const nlohmann::json& data) {
  return line_of(Event{id, std::string(event), data});
}

base::Result<ServerLine> parse_server_line(std::string_view line) {
  auto parsed = codec::parse(trim(line));
  if (!parsed) return std::move(parsed).take_error();
  // The line carries no type tag: the first record that fits wins, so a line that reads as both
  // counts as an event.
  if (auto event = codec::from_value<Event>(*parsed)) return ServerLine(std::move(*event));
  if (auto response = codec::from_value<Response>(*parsed)) {
    return ServerLine(std::move(*response));
  }
  return base::fail("data did not match any variant of untagged enum ServerLine");
}

std::string describe(const ServerLine& line) {
  auto dump = [](const nlohmann::json& value) {
    // By default dump throws on invalid UTF-8; replacing the bad bytes keeps the making of an
    // error text from raising an exception of its own.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (const auto* event = std::get_if<Event>(&line)) {
    return "Event { id: " + std::to_string(event->id) + ", event: \"" + event->event +
           "\", data: " + dump(event->data) + " }";
  }
  const auto& response = std::get<Response>(line);
  std::string out = "Response { id: ";
  out += response.id ? std::to_string(*response.id) : "none";
  out += response.ok ? ", ok: true" : ", ok: false";
  if (response.result) out += ", result: " + dump(*response.result);
  if (response.error)
    out += ", error: " + response.error->code + " \"" + response.error->message + "\"";
  return out + " }";
}

base::Result<std::string, OpError> text_arg(const nlohmann::json& args, std::string_view key) {
  // Stays null when args is no object or lacks the key, so the text reader handles an absent key
  // just like an explicit null.
  nlohmann::json value;
  if (args.is_object()) {
    auto found = args.find(std::string(key));
    if (found != args.end()) value = *found;
  }
  std::string text, complaint;
  if (codec::Traits<std::string>::read(codec::value_from_tree(value), text, complaint)) {
    return text;
  }
  return OpError::make(codes::invalid_args, "`" + std::string(key) + "`: " + complaint);
}

}  // namespace control
