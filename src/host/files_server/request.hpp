// Reading an HTTP request head, sans I/O: the scanner takes the bytes of
// the connection as they come and says where the head ends, within the head
// bounds; the parser turns the finished head into the request the routes
// read. Both take any bytes; neither touches a socket. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"

namespace files_server {

// Finds the end of a head: the first line that is exactly "\r\n" or "\n".
// The head is held at most `head_limit` bytes long, its terminating line
// included; a line that runs past the limit is refused before it ends.
class HeadScanner {
 public:
  enum class State { need_more, complete, too_large, too_many_lines };
  struct Step {
    State state = State::need_more;
    // Bytes of the input that belong to the head; after `complete`, the rest
    // of the input is the start of the body.
    std::size_t consumed = 0;
  };

  // Takes the next bytes of the connection. Once the state is not
  // `need_more` it stays as it is and nothing more is consumed.
  Step put(std::string_view bytes);
  State state() const { return state_; }
  // The head read so far, the terminating line included once complete.
  const std::string& head() const { return head_; }

 private:
  std::string head_;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  State state_ = State::need_more;
};

// The sentence for a scanner state that is a failure.
std::string_view head_failure(HeadScanner::State state);

struct Request {
  std::string method;
  // The target's text before the first "?", as sent (not percent-decoded).
  std::string path;
  // Query parameters: each key's values in the order given, decoded.
  std::map<std::string, std::vector<std::string>, std::less<>> params;
  // Header names in ASCII lower case; a later line of a name replaces an
  // earlier one.
  std::map<std::string, std::string, std::less<>> headers;

  // The header's value, or null.
  const std::string* header(std::string_view name) const;
  // All values of a parameter (empty when absent), and the first one.
  const std::vector<std::string>& values(std::string_view key) const;
  const std::string* first(std::string_view key) const;
};

// Parses a complete head: decoded as UTF-8 (invalid bytes replaced), the
// method and target are the first two words of the first line, every later
// line holding a ":" is a header. Error: "empty request".
base::Result<Request> parse_request(std::string_view head);

// Splits a query at "&" (empty pieces skipped) and each piece at its first
// "="; in keys and values "+" is a space and percent escapes are decoded as
// UTF-8, invalid sequences replaced.
std::map<std::string, std::vector<std::string>, std::less<>> parse_query(std::string_view query);

// One query component decoded: "+" to space, then "%XY" escapes to bytes (a
// "%" without two hexadecimal digits stays as it is), as UTF-8 text.
std::string decode_component(std::string_view text);

}  // namespace files_server
