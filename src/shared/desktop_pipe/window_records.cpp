/*
 * Converts pairs of floats, plain and optional, to and from the codec's arrays and null.
 */
#include "shared/desktop_pipe/window_records.hpp"

namespace desktop_pipe {

void PairCodec::write(codec::Sink& sink, const Pair& pair) {
  sink.begin_array();
  sink.floating(pair[0]);
  sink.floating(pair[1]);
  sink.end_array();
}

bool PairCodec::read(const codec::Value& v, Pair& out, std::string& error) {
  if (v.kind() != codec::Value::Kind::array) return codec::invalid_type(v, expecting(), error);
  const auto& items = v.items();
  // The length is checked before either index is used.
  if (items.size() != 2) return codec::invalid_length(items.size(), expecting(), error);
  // Stops at the first element that fails. If only the second fails, out[0] may already be
  // overwritten.
  return codec::Traits<double>::read(items[0], out[0], error) &&
         codec::Traits<double>::read(items[1], out[1], error);
}

void OptionalPairCodec::write(codec::Sink& sink, const std::optional<Pair>& pair) {
  if (pair) {
    PairCodec::write(sink, *pair);
  } else {
    sink.null();
  }
}

bool OptionalPairCodec::read(const codec::Value& v, std::optional<Pair>& out, std::string& error) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // The local absorbs such a half-read pair, leaving out unchanged on failure.
  Pair pair{};
  if (!PairCodec::read(v, pair, error)) return false;
  out = pair;
  return true;
}

}  // namespace desktop_pipe
