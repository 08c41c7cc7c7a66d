// The line a terminal client past every seat reads before it is closed,
// written through the codec's text sink: the JSON library's object building
// and printing cost this source over ten seconds to compile for one line.
#include <string>

#include "host/local_clients/local_clients.hpp"
#include "shared/codec/sink.hpp"
#include "shared/debug/format.hpp"

namespace local_clients {

std::string refusal(std::size_t limit) {
  std::string line;
  codec::TextSink sink(line, false);
  // The keys in the order the line has always had them.
  sink.begin_object();
  sink.key("code");
  sink.string(refusal_code);
  sink.key("message");
  sink.string(debug::format(
      "The host already serves {} terminal connections; close some and try again.", limit));
  sink.key("type");
  sink.string("error");
  sink.end_object();
  return line;
}

}  // namespace local_clients
