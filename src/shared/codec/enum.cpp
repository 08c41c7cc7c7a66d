/*
 * Looks up an enumeration's text and words the error for one that is not found; the index found
 * becomes the enumerator's value, so the order of the texts matters.
 */
#include "shared/codec/enum.hpp"

namespace codec {

int find_text(std::span<const std::string_view> texts, std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<int>(i);
  }
  return -1;
}

// The result is false in every case, so a reader can fill `error` and fail in one return
// statement.
bool unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                     std::string& error) {
  error = "unknown variant `" + std::string(found) + "`, expected ";
  if (expected.empty()) {
    // Replaces the text begun above, whose "expected" would have nothing to follow it.
    error = "unknown variant `" + std::string(found) + "`, there are no variants";
  } else if (expected.size() == 1) {
    error += "`" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    error += "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    error += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) error += ", ";
      error += "`" + std::string(expected[i]) + "`";
    }
  }
  return false;
}

}  // namespace codec
