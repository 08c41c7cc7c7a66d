// Reading a tagged union whose last alternative stands for every tag this
// build does not know, so that a newer peer's new kinds are skipped instead
// of failing: a tag text that names no alternative reads as that last one,
// whatever else the object holds. Everything else (a missing or repeated
// tag, a tag that is not a text, a known kind with bad members) is read and
// refused as the codec reads any union.
#pragma once

#include <string>
#include <variant>

#include "shared/codec/union.hpp"

namespace desktop_pipe {

template <class V>
bool read_open_union(const codec::Value& v, V& out, std::string& error) {
  constexpr std::string_view tag = codec::UnionDescribe<V>::tag;
  if (v.kind() == codec::Value::Kind::object) {
    const codec::Value* found = nullptr;
    int count = 0;
    for (const auto& member : v.members()) {
      if (member.key != tag) continue;
      ++count;
      found = &member.value;
    }
    if (count == 1 && found->kind() == codec::Value::Kind::string) {
      static const auto texts = codec::detail::union_texts<V>();
      if (codec::find_text(texts, found->string()) < 0) {
        out.template emplace<std::variant_size_v<V> - 1>();
        return true;
      }
    }
  }
  return codec::Traits<V>::read(v, out, error);
}

}  // namespace desktop_pipe
