// Request, answer and event lines: their exact forms and how every bad
// request line is answered.
#include "shared/control/protocol.hpp"

#include <gtest/gtest.h>

namespace {

using namespace control;
using nlohmann::json;

// Accepts an object with its keys in any order, unknown keys and white space around it, and also
// an array that gives the version, id and op by position.
TEST(ParseRequest, ReadsValidRequests) {
  auto plain = parse_request(R"({"v":1,"id":7,"op":"status"})");
  ASSERT_TRUE(plain.ok());
  const auto& request = plain.value();
  EXPECT_EQ(request.id, 7u);
  EXPECT_EQ(request.op, "status");
  // Missing args read as null, so an operation sees the same value whether they were left out or
  // sent as null.
  EXPECT_TRUE(request.args.is_null());

  auto padded =
      parse_request(" \t{\"op\":\"x\",\"extra\":[1],\"args\":{\"a\":1},\"id\":3,\"v\":1}\r\n");
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(padded.value().args, (json{{"a", 1}}));

  // [1,9,"hello"] is version 1, id 9 and op "hello"; the args position may be left out.
  auto array = parse_request(R"([1,9,"hello"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().id, 9u);
}

// Each failure carries the request's id when one could be read, so that the sender can match the
// error to its request. An id that is missing, negative, fractional or a string gives none, and
// neither does an array with a fifth element. The table holds only the start of a message where
// the rest is detail about the particular fault.
TEST(ParseRequest, AnswersEveryBadLineWithAnError) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> id;
    std::string_view code;
    const char* message_start;
  } cases[] = {
      {"hello", std::nullopt, codes::malformed_request, "not JSON: "},
      {"", std::nullopt, codes::malformed_request, "not JSON: "},
      {R"({"v":1,"op":"status"})", std::nullopt, codes::malformed_request,
       "not a request: missing field `id`"},
      {R"({"v":1,"id":-3,"op":"status"})", std::nullopt, codes::malformed_request,
       "not a request: "},
      {R"({"v":1,"id":1.5,"op":"status"})", std::nullopt, codes::malformed_request,
       "not a request: "},
      {R"({"v":1,"id":"4","op":"status"})", std::nullopt, codes::malformed_request,
       "not a request: "},
      {R"({"v":1,"id":4})", 4, codes::malformed_request, "not a request: missing field `op`"},
      {R"({"v":1,"id":4,"op":"a","op":"b"})", 4, codes::malformed_request,
       "not a request: duplicate field `op`"},
      {R"([1,2,"op",null,5])", std::nullopt, codes::malformed_request, "not a request: "},
      {R"("text")", std::nullopt, codes::malformed_request, "not a request: "},
      {R"({"v":2,"id":9,"op":"status"})", 9, codes::unsupported_version,
       "this host speaks version 1, not 2"},
      {R"({"v":0,"id":1,"op":"status"})", 1, codes::unsupported_version,
       "this host speaks version 1, not 0"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request(c.line);
    ASSERT_FALSE(parsed.ok()) << c.line;
    const auto& failure = parsed.error();
    EXPECT_EQ(failure.id, c.id) << c.line;
    EXPECT_EQ(failure.error.code, c.code) << c.line;
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the rest of the message.
    EXPECT_EQ(failure.error.message.rfind(c.message_start, 0), 0u)
        << c.line << " gave " << failure.error.message;
  }
}

// Every line ends in exactly one line feed, which is what separates messages on the stream. The
// outer keys keep a fixed order such as v, id, op, args, while keys inside a payload come out
// sorted: z and a are written as a, then z.
TEST(Lines, WriteTheirExactForms) {
  // Null args are written out, not dropped.
  EXPECT_EQ(encode_request(1, "status", nullptr),
            "{\"v\":1,\"id\":1,\"op\":\"status\",\"args\":null}\n");
  EXPECT_EQ(encode_request(2, "takeover", json{{"sessionId", nullptr}}),
            "{\"v\":1,\"id\":2,\"op\":\"takeover\",\"args\":{\"sessionId\":null}}\n");
  EXPECT_EQ(encode_response(Response::success(3, nullptr)),
            "{\"id\":3,\"ok\":true,\"result\":null}\n");
  EXPECT_EQ(encode_response(Response::success(3, json{{"z", 1}, {"a", 2}})),
            "{\"id\":3,\"ok\":true,\"result\":{\"a\":2,\"z\":1}}\n");
  // An error for a line whose id could not be read still has the id key, with null in it.
  EXPECT_EQ(encode_response(Response::failure(
                std::nullopt, OpError::make(codes::malformed_request, "not JSON: x"))),
            "{\"id\":null,\"ok\":false,\"error\":{\"code\":\"malformed_request\",\"message\":\"not "
            "JSON: x\"}}\n");
  EXPECT_EQ(encode_event(4, "pairing", json{{"link", "quorvane://pair/x"}}),
            "{\"id\":4,\"event\":\"pairing\",\"data\":{\"link\":\"quorvane://pair/x\"}}\n");
}

// A server line has no type field, so the parser goes by which keys are present: id, event and
// data make an event, id and ok a response. White space around the line does not matter, with or
// without a line feed.
TEST(ServerLines, AreToldApartByShape) {
  auto event = parse_server_line("{\"id\":4,\"event\":\"e\",\"data\":[1]}\n");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(std::get<Event>(*event).data, json::array({1}));

  auto response = parse_server_line(" {\"id\":4,\"ok\":true,\"result\":{\"x\":1}} ");
  ASSERT_TRUE(response) << response.error();
  // into_result is called on a response moved out of the variant, and turns the ok flag into
  // either a value or an OpError.
  auto result = std::get<Response>(std::move(*response)).into_result();
  EXPECT_EQ(result.value(), (json{{"x", 1}}));

  // An event that lacks data is not an event; without ok it is nothing.
  auto neither = parse_server_line(R"({"id":4,"event":"e"})");
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "data did not match any variant of untagged enum ServerLine");
  EXPECT_FALSE(parse_server_line("not json"));

  // A success without a result is still a success and reads as null.
  auto bare = parse_server_line(R"({"id":1,"ok":true})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::get<Response>(std::move(*bare)).into_result().value().is_null());

  // A failure without an error object still has to give the caller something to report, so it gets
  // the code failed and a fixed text.
  auto no_reason = parse_server_line(R"({"id":1,"ok":false})");
  ASSERT_TRUE(no_reason);
  auto error = std::get<Response>(std::move(*no_reason)).into_result().error();
  EXPECT_EQ(error, OpError::make(codes::failed, "the host gave no reason"));

  // event is still whole here, because it was only read above and not moved from like the
  // responses.
  auto described = describe(*event);
  EXPECT_NE(described.find("Event"), std::string::npos);
  EXPECT_NE(described.find("id: 4"), std::string::npos);
}

TEST(TextArg, ReadsAStringOrSaysWhatIsWrong) {
  EXPECT_EQ(text_arg(json{{"deviceId", "d1"}}, "deviceId").value(), "d1");
  // Null args, an object without the key and an array all count as a null value, so the caller
  // gets one message for every kind of missing argument. A value of the wrong type is named in the
  // message instead, as with 5 below.
  for (const json& args : {json(nullptr), json{{"other", 1}}, json::array({"d1"})}) {
    auto missing = text_arg(args, "deviceId");
    ASSERT_FALSE(missing.ok()) << args;
    EXPECT_EQ(missing.error(), OpError::make(codes::invalid_args,
                                             "`deviceId`: invalid type: null, expected a string"));
  }
  auto number = text_arg(json{{"deviceId", 5}}, "deviceId");
  EXPECT_EQ(number.error().message, "`deviceId`: invalid type: integer `5`, expected a string");
}

}  // namespace
